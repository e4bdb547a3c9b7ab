#pragma once
// Symbols of libtolv_sdk that callers link against. Users of the library
// may build with hidden visibility; these stay visible.
#define TOLV_SDK_API __attribute__((visibility("default")))
