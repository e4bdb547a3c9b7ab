// The data directory when the disk does not cooperate: a change that cannot
// be stored is answered with kStorageFailed and changes nothing; any bytes
// of a string are stored exactly; planted links are never written through;
// inconsistent, oversized or misplaced files are skipped at start while the
// rest is served.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "data_dir_fixture.hpp"
#include "storage/data_dir.hpp"

namespace tolv_sim::testing {

using namespace tolv_interface;
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uid_t kUnprivilegedUser = 65534;  // "nobody"

// Reads in binary so that bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> station_ids(Controller& c) {
    std::vector<std::string> ids;
    for (const auto& s : c.getAllStations()) ids.push_back(s.header.id);
    return ids;
}

// The tests share one pattern: fill the directory through a working controller, damage it from
// outside, then check the answer to a change, the state in memory, and often what a newly opened
// controller loads.
class StorageFaults : public DataDirTest {
protected:
    std::string map_path(const std::string& id) { return dir + "/maps/" + map_file_name(id); }
    // A data directory holding the map "hall" (current) with station "a".
    void open_with_hall() {
        open();
        ASSERT_EQ(sim->sendGridMapToAgv(room("hall", 4, 4)), status::kOk);
        ASSERT_EQ(sim->addStation(station("a", 1, 1)), status::kOk);
    }
    // Replaces a file by a directory of the same name: renaming over it and
    // unlinking it both fail, whoever runs the test.
    static void make_directory_at(const std::string& path) {
        // The file has to go first, since a directory cannot be created where a file of that name
        // stands.
        fs::remove(path);
        fs::create_directory(path);
    }
};

TEST_F(StorageFaults, BytesThatAreNotUtf8AreStoredExactly) {
    // The bytes 0xff and 0xfe occur nowhere in UTF-8, and 0x80 is only valid after a lead byte. A
    // JSON library that insists on UTF-8 cannot write such strings as they are.
    const std::string map_id = "m-\xff", station_id = "s-\xfe\x80", name = "agv-\xff";
    open();
    ASSERT_EQ(sim->sendGridMapToAgv(room(map_id, 4, 4)), status::kOk);
    ASSERT_EQ(sim->addStation(station(station_id, 1, 1)), status::kOk);
    ASSERT_EQ(sim->setAgvName(name), status::kOk);
    ASSERT_EQ(sim->addStation(station("plain", 2, 2)), status::kOk);  // later edits of the map are stored too
    ASSERT_EQ(sim->sendGridMapToAgv(room("hall", 4, 4)), status::kOk);

    // From here on everything comes from the files, as a new controller reads the same directory.
    open();
    std::vector<std::string> maps;
    for (const auto& h : sim->getMapList()) maps.push_back(h.id);
    // The maps are listed by id, not in the order they were sent: "hall" came last but sorts
    // before "m-".
    EXPECT_EQ(maps, (std::vector<std::string>{"hall", map_id}));
    // Sending "hall" did not make it current; the first map stayed so, and that choice survives
    // the restart too.
    EXPECT_EQ(sim->getCurrentMapHeader().id, map_id);
    EXPECT_EQ(station_ids(*sim), (std::vector<std::string>{station_id, "plain"}));
    EXPECT_EQ(sim->getAllStations()[0].header.map_id, map_id);
    EXPECT_EQ(sim->getAgvDetails().name, name);
    // Text that is UTF-8 is stored as before, so older data folders still load.
    const std::string hall = read_text(map_path("hall"));
    EXPECT_NE(hall.find(R"("id":"hall")"), std::string::npos);
    // Only strings that are not UTF-8 take the "$bytes" form. Using it for all of them would
    // change files that plain text can express.
    EXPECT_EQ(hall.find("$bytes"), std::string::npos);
}

TEST_F(StorageFaults, AChangeThatCannotBeStoredIsRefusedAndNotMade) {
    // `change` must be answered with kStorageFailed, and `expect_unchanged` then looks at the same
    // running controller, so a change made in memory before the failed write would show.
    struct Case {
        const char* what;
        std::string broken;  // file replaced by a directory
        std::function<int(Controller&)> change;
        std::function<void(Controller&)> expect_unchanged;
    };
    // Two of the commands below refer to this string without copying it, so it has to outlive the
    // table.
    const std::string parameters = R"({"vehicle": {"max_speed": 0.5}})";
    const std::vector<Case> cases = {
        {"name, controller.json a directory", "controller.json", [](Controller& c) { return c.setAgvName("new"); },
         [](Controller& c) { EXPECT_EQ(c.getAgvDetails().name, "tolv-sim"); }},
        {"leave-board target, controller.json a directory", "controller.json",
         [](Controller& c) { return c.setLeaveBoardTargetStation(named("a")); },
         [](Controller& c) { EXPECT_EQ(c.getLeaveBoardTargetStation().id, ""); }},
        {"parameters set, parameters.json a directory", "parameters.json",
         [&](Controller& c) { return c.setAgvControllerParametersFile(parameters); },
         [&](Controller& c) { EXPECT_NE(c.getAgvControllerParametersFile(), parameters); }},
        {"parameters reset, parameters.json a directory", "parameters.json",
         [](Controller& c) { return c.resetAgvControllerParametersFile(); }, [](Controller&) {}},
        {"station, map file a directory", "maps/" + map_file_name("hall"),
         [](Controller& c) { return c.addStation(station("b", 2, 2)); },
         [](Controller& c) { EXPECT_EQ(station_ids(c), std::vector<std::string>{"a"}); }},
        {"whole map, map file a directory", "maps/" + map_file_name("hall"),
         [](Controller& c) { return c.deleteMapAllInfo(named("hall")); },
         [](Controller& c) { EXPECT_EQ(station_ids(c), std::vector<std::string>{"a"}); }},
    };
    // Each case gets an empty directory, otherwise the directory put in place of a file by one
    // case would still be in the way of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directory(dir);
        open_with_hall();
        // Done only after the controller has started and stored its map, so that the change is
        // what fails and not the preparation.
        make_directory_at(dir + "/" + c.broken);
        EXPECT_EQ(c.change(*sim), status::kStorageFailed);
        c.expect_unchanged(*sim);
    }
}

TEST_F(StorageFaults, AMapWhoseFileCannotBeRemovedIsNotDeleted) {
    open_with_hall();
    ASSERT_EQ(sim->sendGridMapToAgv(room("yard", 3, 3)), status::kOk);
    make_directory_at(map_path("yard"));
    // The file is still on disk, so dropping the map from memory would let the two disagree. Both
    // maps must stay listed.
    EXPECT_EQ(sim->deleteMap(named("yard")), status::kStorageFailed);
    EXPECT_EQ(sim->getMapList().size(), 2u);
}

TEST_F(StorageFaults, AChangeOfTwoMapsIsStoredWholeOrNotAtAll) {
    open_with_hall();
    ASSERT_EQ(sim->sendGridMapToAgv(room("yard", 3, 3)), status::kOk);
    // From now on no change to "yard" can be stored, while "hall" can still be written.
    make_directory_at(map_path("yard"));
    // Neither station names a map, so both go to the current one, "hall", and "y" does too. The
    // broken file of "yard" is not touched and the change succeeds.
    EXPECT_EQ(sim->addStations({station("b", 2, 2), station("y", 1, 1)}), status::kOk);
    // Taken after the successful change, so it holds "a", "b" and "y" and is what the failed
    // change has to return to.
    const std::string hall_before = read_text(map_path("hall"));
    // "hall" sorts first, so its file is written before "yard" fails.
    auto on_yard = station("y2", 1, 1);
    on_yard.header.map_id = "yard";
    // By the time "yard" fails, "hall" may already hold "c" on disk. The earlier content has to be
    // put back, or half of the change would appear after the next start.
    EXPECT_EQ(sim->addStations({station("c", 3, 3), on_yard}), status::kStorageFailed);
    EXPECT_EQ(station_ids(*sim), (std::vector<std::string>{"a", "b", "y"}));
    // The check before this one saw only memory; the reopened controller shows what the files
    // hold.
    open();
    EXPECT_EQ(station_ids(*sim), (std::vector<std::string>{"a", "b", "y"}));
    EXPECT_EQ(read_text(map_path("hall")), hall_before);
}

TEST_F(StorageFaults, AReadOnlyFolderRefusesEveryChange) {
    open_with_hall();
    // The controller that filled the directory is gone before the permissions change, so the one
    // under test starts with the folder already read-only.
    sim.reset();
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // Read and execute together still allow listing the folders and opening their files, but no
    // entry can be created, renamed or removed.
    for (const auto& folder : {dir, dir + "/maps"}) fs::permissions(folder, read_only | exec);
    // Permissions do not bind root: the controller then runs in a child
    // process as an unprivileged user, for whom the folder is read-only.
    const bool as_root = geteuid() == 0;
    // Without root there is no fork: `child` is 0 and the test process itself takes the first
    // branch. With root that branch runs in the forked child, and the parent waits in the other.
    const pid_t child = as_root ? fork() : 0;
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after giving up the user id the process may no
        // longer change its group. Exit code 2 tells a failed switch from a failed check, which
        // gives 1.
        if (as_root && (setgid(kUnprivilegedUser) != 0 || setuid(kUnprivilegedUser) != 0)) _exit(2);
        open();
        // One value for all checks, since a failed EXPECT in the child would not be seen by the
        // parent; only the exit code reaches it. The state is read last, after the three refusals,
        // to show that none of them left a trace.
        const bool refused = sim->getMapList().size() == 1 &&
                             sim->addStation(station("b", 2, 2)) == status::kStorageFailed &&
                             sim->setAgvName("new") == status::kStorageFailed &&
                             sim->sendGridMapToAgv(room("yard", 3, 3)) == status::kStorageFailed &&
                             station_ids(*sim) == std::vector<std::string>{"a"} &&
                             sim->getAgvDetails().name == "tolv-sim" && sim->getMapList().size() == 1;
        // _exit ends the child on the spot, without running the rest of the test or the exit
        // handlers it inherited from the parent.
        if (as_root) _exit(refused ? 0 : 1);
        EXPECT_TRUE(refused);
    } else {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // Write permission comes back so that the directory can be emptied and removed again.
    for (const auto& folder : {dir, dir + "/maps"}) fs::permissions(folder, fs::perms::owner_all);
}

TEST_F(StorageFaults, LongIdsGetBoundedFileNamesAndShortOnesKeepTheirs) {
    // Two hex digits for each byte would turn 130 characters into 260, already more than the 255 a
    // file name may have on common file systems. The 4000 bytes are also not UTF-8.
    const std::string long_id(130, 'x'), longer_id(4000, '\xfe');
    open();
    ASSERT_EQ(sim->sendGridMapToAgv(room(long_id, 2, 2)), status::kOk);
    ASSERT_EQ(sim->sendGridMapToAgv(room(longer_id, 2, 2)), status::kOk);
    ASSERT_EQ(sim->sendGridMapToAgv(room("hall", 2, 2)), status::kOk);
    // The short form is the id's bytes in hex: h is 68, a is 61, l is 6c. It must stay like this,
    // or maps already stored would no longer be found under their names.
    EXPECT_EQ(map_file_name("hall"), "map-68616c6c.json");
    for (const auto& entry : fs::directory_iterator(dir + "/maps")) EXPECT_LE(entry.path().filename().string().size(), 255u);
    open();
    std::vector<std::string> maps;
    for (const auto& h : sim->getMapList()) maps.push_back(h.id);
    // The full ids come back although the file names are too short to hold them, so they must be
    // read from the contents. 0xfe sorts after x because strings compare bytes as unsigned.
    EXPECT_EQ(maps, (std::vector<std::string>{"hall", long_id, longer_id}));
}

TEST_F(StorageFaults, WritesNeverFollowAPlantedLinkAndStartRemovesStaleOnes) {
    open_with_hall();
    // The target lies beside the data directory, not in it, so any change to it means that a write
    // left the directory through a link.
    const std::string victim = dir + "/../" + fs::path(dir).filename().string() + "-victim";
    std::ofstream(victim) << "not yours";
    // Two are the temporary names used while writing; the third is a final name, which a finished
    // write has to replace.
    const std::vector<std::string> planted = {map_path("hall") + ".tmp", dir + "/controller.json.tmp",
                                              dir + "/parameters.json"};
    for (const auto& link : planted) {
        fs::remove(link);
        fs::create_symlink(victim, link);
    }
    fs::create_symlink(dir + "/nowhere", dir + "/maps/dangling.tmp");
    // These three changes write the map, controller.json and parameters.json, so each meets one of
    // the planted links.
    ASSERT_EQ(sim->addStation(station("b", 2, 2)), status::kOk);
    ASSERT_EQ(sim->setAgvName("new"), status::kOk);
    ASSERT_EQ(sim->setAgvControllerParametersFile("{}"), status::kOk);  // replaces the link, not its target
    EXPECT_EQ(read_text(victim), "not yours");
    EXPECT_FALSE(fs::is_symlink(dir + "/parameters.json"));

    open();
    EXPECT_EQ(station_ids(*sim), (std::vector<std::string>{"a", "b"}));
    // symlink_status looks at the link itself. Plain exists would follow the dangling one to its
    // missing target and report it as gone even if it were still there.
    for (const auto& link : {planted[0], planted[1], dir + "/maps/dangling.tmp"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
    EXPECT_EQ(read_text(victim), "not yours");
    fs::remove(victim);
}

TEST_F(StorageFaults, InconsistentFilesAreSkippedAndTheRestServed) {
    open();
    MapInfo grid = room("good", 2, 2);
    ASSERT_EQ(sim->sendGridMapToAgv(grid), status::kOk);
    ASSERT_EQ(sim->addStation(station("a", 1, 1)), status::kOk);
    sim.reset();
    // The broken files are made from one the controller wrote itself, so what each case changes is
    // the reason it is refused.
    const json good = json::parse(read_text(map_path("good")));

    struct Corruption {
        const char* what;
        std::function<void(json&)> change;
    };
    // Each entry keeps the JSON readable and breaks a rule about its content. The case with the
    // cell value also sets the size to 1 x 1, so that size and data agree and the value alone is
    // wrong.
    const std::vector<Corruption> corruptions = {
        {"width larger than the data", [](json& j) { j["map"]["width"] = j["map"]["width"].get<int>() + 1; }},
        {"width -1", [](json& j) { j["map"]["width"] = -1; }},
        {"height 2^32", [](json& j) { j["map"]["height"] = 4294967296ll; }},
        {"no cells", [](json& j) { j["map"]["data"] = ""; }},
        {"cell value above 100", [](json& j) { j["map"]["data"] = "fw=="; j["map"]["width"] = 1; j["map"]["height"] = 1; }},
        {"resolution 0", [](json& j) { j["map"]["resolution"] = 0; }},
        {"unknown format", [](json& j) { j["map"]["format"] = 99; }},
        {"origin beyond the limits", [](json& j) { j["map"]["origin"]["x"] = 1e12; }},
        {"polygon area without vertices",
         [](json& j) {
             j["virtual_areas"] = json::array({{{"header", {{"id", "v"}}}, {"shape", int(MapVirtualAreaShape::POLYGON)}, {"type", int(MapVirtualAreaType::OBSTACLE)}, {"vertex", json::array()}}});
         }},
        {"station far off the map", [](json& j) { j["stations"][0]["pose"]["x"] = 1e12; }},
        {"path to a missing station",
         [](json& j) {
             // Station "a" exists in the file and "z" does not, so only the end of the path is
             // missing.
             j["paths"] = json::array({{{"header", {{"id", "p"}}}, {"start_station_id", "a"}, {"end_station_id", "z"}}});
         }},
        {"bytes form that is not Base64", [](json& j) { j["stations"][0]["header"]["id"] = {{"$bytes", "*"}}; }},
    };
    std::vector<std::string> files;
    for (size_t i = 0; i < corruptions.size(); ++i) {
        json broken = good;
        const std::string id = "bad" + std::to_string(i);
        // The id inside has to match the file name, or the file would be refused for being
        // misplaced and the corruption would not be tested.
        broken["map"]["header"]["id"] = id;
        corruptions[i].change(broken);
        std::ofstream(map_path(id)) << broken.dump();
        files.push_back(map_file_name(id));
    }
    // A sparse file far larger than any message: refused from its size.
    const int huge = ::open(map_path("huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(huge, 0);
    // Sets the length to 1 GiB without writing data, so the file takes almost no space on file
    // systems that support holes.
    ASSERT_EQ(ftruncate(huge, off_t(1) << 30), 0);
    ::close(huge);
    files.push_back(map_file_name("huge"));
    // A directory under a map's file name must not stop the start either. It is not added to
    // `files`, so no log line is demanded for it.
    fs::create_directory(map_path("a directory"));
    // The content is valid but belongs to "good". Loaded from here, the same map would exist
    // twice.
    std::ofstream(map_path("named wrongly")) << good.dump();
    files.push_back(map_file_name("named wrongly"));

    open();
    ASSERT_EQ(sim->getMapList().size(), 1u);
    EXPECT_EQ(sim->getCurrentMapHeader().id, "good");
    EXPECT_EQ(station_ids(*sim), std::vector<std::string>{"a"});
    for (size_t i = 0; i < files.size(); ++i) {
        // Skipping must not be silent: each refused file has to be named in some log line.
        const bool logged = std::any_of(logs.begin(), logs.end(),
                                        [&](const std::string& line) { return line.find(files[i]) != std::string::npos; });
        // The corruptions were added to `files` first, in table order, so an index below their
        // count also finds the description; beyond it only the file name is left.
        EXPECT_TRUE(logged) << (i < corruptions.size() ? corruptions[i].what : files[i].c_str());
    }
    run(1.0);  // the tick keeps running on what was loaded
    EXPECT_TRUE(sim->getCurrentErrorCodes().empty());
}

}  // namespace
}  // namespace tolv_sim::testing
