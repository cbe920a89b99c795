// Fixtures of the configuration tests.
//
// A fresh NALO_CONFIG directory (set with its trailing "/") per test,
// removed afterwards; the variable is restored.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config_lib.h"
#include "config/setup_fields.h"

namespace nalo_test {

class ConfigDirTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { config_lib_init(); }

    void SetUp() override {
        char templ[] = "/tmp/nalo_config_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        const char* v = std::getenv("NALO_CONFIG");
        had_config = v != nullptr;
        if (v) saved_config = v;
        setenv("NALO_CONFIG", (dir + "/").c_str(), 1);
    }

    void TearDown() override {
        if (had_config)
            setenv("NALO_CONFIG", saved_config.c_str(), 1);
        else
            unsetenv("NALO_CONFIG");
        nftw(dir.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }

    std::string dir;
    bool had_config = false;
    std::string saved_config;
};

// What the kernel writes (opcodes 6 and 7) or reports (3 and 4) for data.
inline std::string kernel_text(const char* structure, void* data, lim_opcode op, status_code* status = nullptr) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    const status_code s = setup_lim(structure, data, op, f);
    std::fclose(f);
    std::string out(buffer, size);
    std::free(buffer);
    if (status)
        *status = s;
    else
        EXPECT_EQ(s, STATUS_OK) << structure << " opcode " << op;
    return out;
}

}  // namespace nalo_test
