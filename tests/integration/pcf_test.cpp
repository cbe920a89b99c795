// PCF end to end: the suite stand-in with product configurations in its
// menu directory, one of them scheduled by a radar-setup load, the server,
// and the operator client listing, loading, saving back, saving raw and
// deleting as a user would, while another client hears the change bit.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "structures/product_config.h"
#include "tests/integration/harness.h"
#include "tests/support/test_env.h"
#include "tests/support/text_helpers.h"

namespace nalo_it {
namespace {

constexpr std::size_t CONFIG = sizeof(product_configuration);

product_configuration make_config(std::uint16_t type, const char* name) {
    product_configuration c;
    product_config_init(&c, nullptr, name);
    std::memcpy(c.task_name, "VOL_A       ", 12);
    c.product_type = type;
    c.x_size = 480;
    c.y_size = 360;
    c.data_type = 2;
    c.part[0] = 0x00;
    c.part[1] = 0x08;  // a PPI's elevation: 0x0800
    c.scale.flags = 0x100;
    c.scale.steps = 7;
    return c;
}

std::string bytes_of(const product_configuration& c) { return std::string(reinterpret_cast<const char*>(&c), CONFIG); }

class Pcf : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string menu = dir_ + "/menu/";
        nalo_test::write_whole(menu + "ABC.PCOPPI", bytes_of(make_config(1, "ABC")));
        nalo_test::write_whole(menu + "XYZ.PCOPPI", bytes_of(make_config(1, "XYZ")));
        nalo_test::write_whole(menu + "R1.PCORHI", bytes_of(make_config(2, "R1")));
        // The radar setup SETUP names the product schedule SCHED, which
        // schedules ABC for the local site.
        std::string psc(100 + 2 * 32, '\0');
        std::memcpy(&psc[100], "ABC", 3);
        const std::uint32_t type = 1;
        std::memcpy(&psc[100 + 16], &type, 4);
        nalo_test::write_whole(menu + "SCHED.PSC", psc);
        std::string rst(100, '\0');
        std::memcpy(&rst[0], "DEFAULT", 7);
        std::memcpy(&rst[20], "SCHED", 5);
        std::memcpy(&rst[40], "DEFAULT", 7);
        nalo_test::write_whole(menu + "SETUP.RST", rst);
        start_suite();
        if (HasFatalFailure()) return;
        Child loader = spawn({nalo_test::build_dir() + "/tools/nalo_loader", "load", "SETUP", "0"}, env_,
                             dir_ + "/loader.out", dir_ + "/loader.err");
        ASSERT_EQ(wait_exit(loader.pid, 20000), 0) << read_file(dir_ + "/loader.err");
        start_server();
    }
    std::string payload(const std::string& prefix, int n = 1) { return read_file(prefix + "." + std::to_string(n)); }
    product_configuration on_disk(const std::string& file) {
        product_configuration c{};
        const std::string b = read_file(dir_ + "/menu/" + file);
        EXPECT_EQ(b.size(), CONFIG) << file;
        std::memcpy(&c, b.data(), std::min(b.size(), CONFIG));
        return c;
    }
};

TEST_F(Pcf, ListLoadSaveSaveRawAndDelete) {
    // The load's change bits go out at the server's first tick, before the
    // listener below is there.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    std::string out = client({"-r", "PL", "-o", dir_ + "/list", "PCF PPIX LIST"});
    EXPECT_NE(out.find("ANSWER 1 \"PL 9.00.0\" SIZE 4\n"), std::string::npos) << "pattern ?*.PCOPPIX: " << out;
    out = client({"-r", "PL", "-o", dir_ + "/list", "PCF PPI LIST"});
    ASSERT_NE(out.find("ANSWER 1 \"PL 9.00.0\" SIZE 12\n"), std::string::npos) << out;
    EXPECT_EQ(std::string(payload(dir_ + "/list").c_str()), " ABC XYZ");

    out = client({"-r", "LD", "-o", dir_ + "/abc", "PCF PPI LOAD abc"});
    ASSERT_NE(out.find("ANSWER 1 \"LD 9.00.0\" SIZE 444\n"), std::string::npos) << out;
    const std::string wire = payload(dir_ + "/abc");
    ASSERT_EQ(wire.size(), 444u);
    out = client({"-r", "LD", "PCF PPI LOAD NONE"});
    EXPECT_NE(out.find("ANSWER 1 \"LD ERROR 9.00.0\" SIZE 0\n"), std::string::npos) << out;

    // A listener for the broadcast of the saves.
    Child listener = client_async({"-x", "-w", "6", "SITE NOTHING"}, "listener");
    ASSERT_TRUE(wait_for_text(listener.out, "CALLBACK", 10000));

    // Back unchanged: the carried fields stay, the colour scale is gone.
    nalo_test::write_whole(dir_ + "/abc.wire", wire);
    out = client({"-r", "SV", "-p", dir_ + "/abc.wire", "PCF PPI SAVE abc"});
    EXPECT_NE(out.find("ANSWER 1 \"SV 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    product_configuration saved = on_disk("ABC.PCOPPI");
    const product_configuration original = make_config(1, "ABC");
    EXPECT_EQ(std::memcmp(saved.name, "ABC         ", 12), 0);
    EXPECT_EQ(std::memcmp(saved.task_name, original.task_name, 12), 0);
    EXPECT_EQ(saved.x_size, 480);
    EXPECT_EQ(std::memcmp(saved.part, original.part, 2), 0);
    EXPECT_EQ(saved.scale.flags, 0);
    EXPECT_EQ(saved.scale.steps, 0);

    // Raw, with a new size; a record of the wrong size is refused.
    product_configuration raw = make_config(1, "ABC");
    raw.x_size = 1000;
    nalo_test::write_whole(dir_ + "/abc.raw", bytes_of(raw));
    out = client({"-r", "SR", "-p", dir_ + "/abc.raw", "PCF PPI SAVERAW ABC"});
    EXPECT_NE(out.find("ANSWER 1 \"SR 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    EXPECT_EQ(on_disk("ABC.PCOPPI").x_size, 1000);
    EXPECT_EQ(on_disk("ABC.PCOPPI").scale.steps, 7) << "a raw record is written whole";
    out = client({"-r", "SR", "-p", dir_ + "/abc.wire", "PCF PPI SAVERAW ABC"});
    EXPECT_NE(out.find("ANSWER 1 \"SR SIZE 9.00.0\" SIZE 0\n"), std::string::npos) << out;

    // The scheduled configuration stays; another one goes.
    out = client({"-r", "DL", "PCF PPI DELETE ABC", "PCF PPI DELETE xyz", "PCF PPI DELETE DEFAULT"});
    EXPECT_NE(out.find("ANSWER 1 \"DL SCHEDULED 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER 2 \"DL 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER 3 \"DL DEFAULT 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    struct stat st;
    EXPECT_EQ(stat((dir_ + "/menu/ABC.PCOPPI").c_str(), &st), 0);
    EXPECT_NE(stat((dir_ + "/menu/XYZ.PCOPPI").c_str(), &st), 0);

    // The refreshed schedule entry raised change bit 4.
    EXPECT_EQ(wait_exit(listener.pid, 20000), 0);
    out = read_file(listener.out);
    EXPECT_NE(out.find("\"SITE UPDATE 9.00.0\" SIZE 4\n04 00 00 00\n"), std::string::npos) << out;
}

TEST_F(Pcf, MalformedPacketsGetNoAnswer) {
    const std::string out =
        client({"-r", "M", "-w", "2", "PCF", "PCF NOTYPE LIST", "PCF PPI FROB ABC", "PCF PPI LOAD ../ABC"});
    EXPECT_NE(out.find("ANSWER 1 \"M NOFILE 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("ANSWER 2"), std::string::npos) << out;
}

}  // namespace
}  // namespace nalo_it
