"""tolvkit: companion package of pykest_tolv_sdk."""
