// The task schedule end to end: the suite stand-in (analysis mode) with
// task configurations in its menu directory, the server, and the operator
// client adding a lettered group, reading it back, starting it, and
// round-tripping a schedule file; a listening client hears the change.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/integration/harness.h"

namespace nalo_it {
namespace {

// Drives a task schedule from the operator's side. The fixture writes three task files, then
// starts the suite and the server; the test adds a group, checks the record it reads back, starts
// the group and passes the record through a schedule file. Client replies are compared as text,
// while payloads land in files named by -o plus the answer number and are read word by word, a
// word past the end reading as zero. The steps depend on their order, since the record fetched
// before the start is what gets saved later.
template <class T>
T at(const std::string& b, std::size_t offset) {
    T v{};
    if (offset + sizeof v <= b.size()) std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

class TaskSchedule : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A fatal failure in the base SetUp returns from that call alone, so it has to be tested
        // here before going on.
        if (HasFatalFailure()) return;
        for (const char* name : {"VOL_A", "VOL_B", "VOL_C"}) {
            std::string task(2612, '\0');
            const std::int16_t head[2] = {22, 5};
            // The size is stored in the file as well, at byte 4, and has to equal the 2612 bytes
            // written.
            const std::int32_t size = 2612;
            std::memcpy(task.data(), head, 4);
            std::memcpy(task.data() + 4, &size, 4);
            // Blanks first, then five letters without their NUL, so the 12-byte name stays padded
            // with blanks.
            std::memset(task.data() + 1576, ' ', 12);
            std::memcpy(task.data() + 1576, name, 5);
            // The temporary stream closes at the end of the statement, so each file is complete
            // before the suite starts.
            std::ofstream(dir_ + "/menu/" + name + ".TCO", std::ios::binary) << task;
        }
        start_suite();
        if (HasFatalFailure()) return;
        start_server();
    }
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string shown(const std::vector<std::string>& args) {
        // A failed command is recorded but the text is still returned; ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_EQ(suite(args), 0) << read_file(dir_ + "/suite_cmd.err");
        return read_file(dir_ + "/suite_cmd.out");
    }
};

TEST_F(TaskSchedule, LetteredGroupAddedStartedAndSaved) {
    // The listener has to be waiting before ADD, because the last check looks for the change in
    // its output.
    Child listener = client_async({"-x", "-w", "8", "SITE NOTHING"}, "listener");
    ASSERT_TRUE(wait_for_text(listener.out, "CALLBACK", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::string entry(100, '\0');
    // Sent in lower case and expected back as VOL_A.
    std::memcpy(entry.data(), "vol_a", 5);
    const std::uint32_t words[3] = {60, 0, 3600};
    std::memcpy(entry.data() + 72, words, 12);
    const std::string add = client({"-r", "ADD", "-p", file("entry", entry), "TSC ADD NONE"});
    EXPECT_NE(add.find("ANSWER 1 \"ADD 9.00.0\" SIZE 0\n"), std::string::npos) << add;

    const std::string up = client({"-r", "UPD", "-o", dir_ + "/upd", "TSC UPDATE"});
    // 348 bytes are a 48-byte head and three entries of 100, although the request named one task.
    ASSERT_NE(up.find("ANSWER 1 \"UPD 9.00.0\" SIZE 348\n"), std::string::npos) << up;
    const std::string record = read_file(dir_ + "/upd.1");
    EXPECT_EQ(at<std::uint32_t>(record, 0), 101u);
    EXPECT_EQ(at<std::uint32_t>(record, 4), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string e = record.substr(48 + 100 * static_cast<std::size_t>(i), 100);
        EXPECT_EQ(std::string(e.c_str()), std::string("VOL_") + static_cast<char>('A' + i));
        EXPECT_EQ(at<std::uint32_t>(e, 16), 1u);  // group
        EXPECT_EQ(at<std::uint32_t>(e, 20), static_cast<std::uint32_t>(i + 1));
        EXPECT_EQ(at<std::uint32_t>(e, 24), 2u);  // idle
        EXPECT_EQ(at<std::uint32_t>(e, 80), 3600u);
    }

    // Cleared first, so that the 1 read after GO must come from the start itself.
    EXPECT_EQ(shown({"event-flag", "1", "clear"}), "0\n");
    const std::string go = client({"-r", "GO", "TMO GO VOL_B"});
    EXPECT_NE(go.find("ANSWER 1 \"GO 9.00.0\" SIZE 0\n"), std::string::npos) << go;
    // GO named VOL_B alone, yet all three slots must change state.
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ(shown({"task-state", std::to_string(slot)}).substr(0, 8), "state 3 ") << slot;
    EXPECT_EQ(shown({"event-flag", "1"}), "1\n");
    EXPECT_EQ(shown({"show-schedule"}).substr(0, 7), "mode 0\n");
    const std::string missing = client({"-r", "GO", "TMO GO NOBODY"});
    EXPECT_NE(missing.find("ANSWER 1 \"GO MISSING 9.00.0\" SIZE 0\n"), std::string::npos) << missing;

    // The record saved as a file and loaded back.
    const std::string save = client({"-r", "SAVE", "-p", dir_ + "/upd.1", "TED SAVE week"});
    EXPECT_NE(save.find("ANSWER 1 \"SAVE 9.00.0\" SIZE 0\n"), std::string::npos) << save;
    EXPECT_EQ(read_file(dir_ + "/menu/WEEK.TSC").size(), 5280u);
    const std::string load = client({"-r", "LOAD", "-o", dir_ + "/load", "TED LOAD WEEK"});
    ASSERT_NE(load.find("ANSWER 1 \"LOAD 9.00.0\" SIZE 348\n"), std::string::npos) << load;
    const std::string back = read_file(dir_ + "/load.1");
    // The first 24 bytes stop just before the state word at 24, which is checked separately below.
    EXPECT_EQ(back.substr(48, 24), record.substr(48, 24));
    EXPECT_EQ(back.substr(48 + 72, 12), record.substr(48 + 72, 12));
    // 224 is the third entry at 200 plus the state word at 24.
    EXPECT_EQ(at<std::uint32_t>(back, 48 + 224), 2u);
    const std::string list = client({"-r", "LIST", "-x", "TED LIST"});
    EXPECT_NE(list.find("ANSWER 1 \"LIST 9.00.0\" SIZE 8\n20 57 45 45 4b 00 00 00\n"), std::string::npos) << list;
    const std::string request = client({"-r", "MODE", "TMO MODE week"});
    EXPECT_NE(request.find("\"MODE 9.00.0\""), std::string::npos) << request;
    EXPECT_NE(shown({"show-schedule"}).find("task-schedule 'WEEK'"), std::string::npos);

    // The listener's output is read after its exit, when nothing more can be added.
    EXPECT_EQ(wait_exit(listener.pid, 20000), 0);
    const std::string heard = read_file(listener.out);
    EXPECT_NE(heard.find("\"SITE UPDATE 9.00.0\" SIZE 4\n01 00 00 00\n"), std::string::npos) << heard;
}

}  // namespace
}  // namespace nalo_it
