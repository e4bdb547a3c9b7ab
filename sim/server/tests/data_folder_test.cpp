// The data folder tolv-sim serves: where the user's folder is, what makes a
// first start copy the sample warehouse in, what it refuses by name, and the
// lock that keeps a second simulator off a folder in use.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_folder_lock.hpp"
#include "user_data_dir.hpp"

namespace tolv_sim {
namespace {

namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a following read sees the content. An existing file is truncated first.
void write_file(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }

// Reads through the stream buffer, so whitespace and newlines are kept. A file that cannot be
// opened reads as an empty string, just as an empty one does.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message of the std::exception that `run` throws ("" if none).
std::string error_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        // The message is copied into the returned string before the exception object is destroyed.
        return e.what();
    }
    return "";
}

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the chosen name over the X characters, so the pattern has to be a
        // writable array rather than a pointer to a literal.
        char pattern[] = "/tmp/tolv-sim-folder-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // A small sample that a simulator once served: it holds a lock file.
        sample = root / "sample";
        fs::create_directories(sample / "maps");
        write_file(sample / "controller.json", "{}");
        write_file(sample / "maps" / "map-77.json", "{}");
        write_file(sample / DataFolderLock::kFileName, "1\n");
        home = root / "home";
        // These two paths are only computed here. Nothing exists under `home` yet, so each test
        // decides what the first start finds.
        user_folder = home / "tolv-sim";
        warehouse = user_folder / "warehouse";
    }
    // remove_all() deletes a symbolic link itself and does not follow it; the link targets the
    // tests make are under `root` too and go with it.
    void TearDown() override { fs::remove_all(root); }

    // Passes `home` as the data home directly, so the environment is not consulted and the real
    // user folder stays untouched.
    fs::path prepare() {
        return prepare_user_warehouse(home, [this] { return sample; });
    }

    // Partial copies left beside the warehouse `folder` really is.
    static std::vector<std::string> partial_copies(const fs::path& folder) {
        std::vector<std::string> names;
        // The copy is made beside the resolved folder, not beside a link to it: with warehouse
        // linked to root/elsewhere, a leftover would be in root. canonical() throws if the folder
        // does not exist, so this is called after a successful prepare().
        for (const auto& entry : fs::directory_iterator(fs::canonical(folder).parent_path())) {
            const std::string name = entry.path().filename();
            // rfind() with position 0 can match only at the start, which makes this a prefix test.
            // It fits names such as .warehouse-1234, where the number is the process id.
            if (name.rfind(".warehouse-", 0) == 0) names.push_back(name);
        }
        return names;
    }

    fs::path root, sample, home, user_folder, warehouse;
};

// The two values are passed as arguments, null standing for an unset variable, so the cases need
// not change the process environment.
TEST(UserDataHome, AbsoluteXdgDataHomeElseHomesLocalShare) {
    struct Case {
        const char* name;
        const char* xdg;
        const char* home;
        const char* expected;  // null: refused
    };
    const Case cases[] = {
        {"absolute XDG_DATA_HOME", "/x/data", "/home/u", "/x/data"},
        {"relative XDG_DATA_HOME is ignored", "data", "/home/u", "/home/u/.local/share"},
        {"dot-relative XDG_DATA_HOME is ignored", "./data", "/home/u", "/home/u/.local/share"},
        {"empty XDG_DATA_HOME", "", "/home/u", "/home/u/.local/share"},
        {"no XDG_DATA_HOME", nullptr, "/home/u", "/home/u/.local/share"},
        {"relative XDG_DATA_HOME and no HOME", "data", nullptr, nullptr},
        {"neither", "", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(user_data_home(c.xdg, c.home), fs::path(c.expected));
        } else {
            EXPECT_THROW(user_data_home(c.xdg, c.home), std::runtime_error);
        }
    }
}

// Each case builds one starting state, runs prepare() on it and checks one of three outcomes. A
// refusal is checked by its message, the other two by which files the warehouse then holds.
TEST_F(DataFolderTest, WhatIsAtTheUserFolderDecidesCopyKeepOrRefuse) {
    enum Outcome { kCopied, kKept, kRefused };
    struct Case {
        const char* name;
        std::function<void()> make;  // what is there before the start
        Outcome outcome;
        std::function<std::string()> named;  // in the refusal: the path and what to do
    };
    // Target of the links in two cases. It is outside `home`, so a link to it really leads out of
    // the user's folder.
    const fs::path elsewhere = root / "elsewhere";
    const Case cases[] = {
        {"nothing", [] {}, kCopied, {}},
        {"an empty folder", [&] { fs::create_directories(warehouse); }, kCopied, {}},
        {"a link to an empty folder",
         [&] {
             fs::create_directories(elsewhere);
             fs::create_directories(user_folder);
             fs::create_directory_symlink(elsewhere, warehouse);
         },
         kCopied, {}},
        {"tolv-sim a link to a folder",
         [&] {
             fs::create_directories(elsewhere);
             fs::create_directories(home);
             fs::create_directory_symlink(elsewhere, user_folder);
         },
         kCopied, {}},
        {"a folder with the user's files",
         [&] {
             fs::create_directories(warehouse);
             write_file(warehouse / "mine", "x");
         },
         kKept, {}},
        {"a regular file",
         [&] {
             fs::create_directories(user_folder);
             write_file(warehouse, "x");
         },
         kRefused, [&] { return warehouse.string() + " is not a folder"; }},
        {"a dangling link at warehouse",
         [&] {
             fs::create_directories(user_folder);
             fs::create_directory_symlink(root / "gone", warehouse);
         },
         kRefused, [&] { return warehouse.string() + " is a symbolic link to " + (root / "gone").string() +
                                ", which does not exist: remove the link or point it at a folder"; }},
        {"a dangling link at tolv-sim",
         [&] {
             fs::create_directories(home);
             fs::create_directory_symlink(root / "gone", user_folder);
         },
         kRefused, [&] { return user_folder.string() + " is a symbolic link to"; }},
        {"a file at tolv-sim",
         [&] {
             fs::create_directories(home);
             write_file(user_folder, "x");
         },
         kRefused, [&] { return user_folder.string() + " is not a folder"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are cleared before each case: removing `home` removes a link in it but not the
        // folder the link points to, so files copied into `elsewhere` would otherwise reach the
        // next case.
        fs::remove_all(home);
        fs::remove_all(elsewhere);
        c.make();
        if (c.outcome == kRefused) {
            const std::string error = error_of([&] { prepare(); });
            // A substring match, so a case may name just the start of the message. If prepare()
            // does not throw, the error is empty and the check fails.
            EXPECT_NE(error.find(c.named()), std::string::npos) << error;
            continue;
        }
        // The path returned is the one under the user's folder even when it is a link: the copy
        // goes to the link's target, but callers keep the name they know.
        ASSERT_EQ(prepare(), warehouse);
        // One comparison covers both outcomes: the sample's files must be there after a copy and
        // must be absent from a folder that was kept, so nothing is mixed into the user's files.
        EXPECT_EQ(fs::is_regular_file(warehouse / "controller.json"), c.outcome == kCopied);
        EXPECT_EQ(fs::is_regular_file(warehouse / "maps" / "map-77.json"), c.outcome == kCopied);
        EXPECT_EQ(fs::is_regular_file(warehouse / "mine"), c.outcome == kKept);
        EXPECT_FALSE(fs::exists(warehouse / DataFolderLock::kFileName));  // never copied
        EXPECT_EQ(partial_copies(warehouse), std::vector<std::string>{});
    }
}

// The first prepare() makes the copy; the second finds a folder that is not empty and must return
// it without calling for the sample.
TEST_F(DataFolderTest, ChangesInTheUserWarehouseAreNeverCopiedOver) {
    prepare();
    write_file(warehouse / "controller.json", "changed");
    prepare();
    EXPECT_EQ(read_file(warehouse / "controller.json"), "changed");
}

TEST_F(DataFolderTest, TwoFirstStartsAtOnceBothGetTheWarehouse) {
    // Two processes (a copy is named after its process) that both found no
    // warehouse, released together into their copies and renames.
    int barrier[2];
    // The pipe carries no data. Its end of file is the starting signal, which reaches both
    // children from a single close in the parent.
    ASSERT_EQ(pipe(barrier), 0);
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // End of file comes only when all write ends are closed. A child that kept its
            // inherited one would wait for itself in the read() below.
            close(barrier[1]);
            // prepare_user_warehouse() asks for the sample after it has looked at the target and
            // before it copies, so blocking here holds a child between its decision and its copy.
            const auto released_sample = [&] {
                char byte;
                (void)!read(barrier[0], &byte, 1);  // end of file once the parent closes it
                return sample;
            };
            try {
                const fs::path served = prepare_user_warehouse(home, released_sample);
                // _exit() ends the child without running destructors, exit handlers or the
                // fixture's TearDown(), which would delete `root` under the other processes.
                // Status 0 means a warehouse was served, 1 that its controller file was absent, 2
                // that an exception was thrown.
                _exit(fs::is_regular_file(served / "controller.json") ? 0 : 1);
            } catch (...) {
                _exit(2);
            }
        }
    }
    close(barrier[0]);
    // This closes the last write end once the children have closed theirs, and so releases both.
    close(barrier[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child that renames second finds a folder with files in its place, so its rename
        // fails. It must then drop its own copy, see the other's controller file and still
        // succeed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // Also covers the child that lost: its partial copy has a name with its own process id and
    // must be gone.
    EXPECT_EQ(partial_copies(warehouse), std::vector<std::string>{});
}

TEST_F(DataFolderTest, OneLockPerFolderNamingTheHolderUntilItIsReleased) {
    const fs::path folder = root / "data" / "new";  // made by the lock
    const std::string our_pid = std::to_string(getpid());
    // The optional lets the test end the lock's lifetime at a chosen point with reset(), while the
    // rest of the test goes on.
    std::optional<DataFolderLock> first(std::in_place, folder);
    ASSERT_TRUE(first->locked());
    EXPECT_EQ(read_file(folder / DataFolderLock::kFileName), our_pid + "\n");

    // flock conflicts between two opens of the file, in one process too.
    EXPECT_EQ(error_of([&] { DataFolderLock second(folder); }),
              "the data folder " + folder.string() + " is in use by another tolv-sim (PID " + our_pid +
                  "): stop it, or give another --data-dir");
    first.reset();
    // The temporary takes the lock anew, which shows that destroying the first holder was enough,
    // although the folder and its earlier contents were not removed.
    EXPECT_TRUE(DataFolderLock(folder).locked());
}

// The link's target exists, so an open that followed the link would succeed and could write a
// process id into it. The test therefore checks both the refusal and the target's content.
TEST_F(DataFolderTest, TheLockFileIsNeverOpenedThroughALink) {
    const fs::path folder = root / "data";
    const fs::path victim = root / "victim";
    write_file(victim, "keep me");
    fs::create_directories(folder);
    fs::create_symlink(victim, folder / DataFolderLock::kFileName);
    EXPECT_NE(error_of([&] { DataFolderLock lock(folder); }).find("cannot lock the data folder " + folder.string()),
              std::string::npos);
    EXPECT_EQ(read_file(victim), "keep me");
}

}  // namespace
}  // namespace tolv_sim
