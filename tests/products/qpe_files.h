// A directory of the test's own for "qpe.conf" texts, and a parsed file
// that frees itself.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "products/dp_qpe.h"
#include "products/ini_config.h"
#include "tests/support/text_helpers.h"

namespace qpe_test {

// Gives the QPE tests owning pointers that release each object with its own free function, and a
// fixture with a fresh temporary directory for every test. Text passes from write to parse to
// config, each step building on the one before.
struct IniFree {
    void operator()(ini_config* c) const { ini_free(c); }
};
struct QpeFree {
    void operator()(qpe_config* q) const { qpe_free(q); }
};
struct ClassifierFree {
    void operator()(qpe_classifier* c) const { qpe_classifier_free(c); }
};
using IniPtr = std::unique_ptr<ini_config, IniFree>;
using QpePtr = std::unique_ptr<qpe_config, QpeFree>;
using ClassifierPtr = std::unique_ptr<qpe_classifier, ClassifierFree>;

class QpeDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array.
        char tmpl[] = "/tmp/nalo_qpe_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& text, const std::string& name = "qpe.conf") const {
        const std::string path = dir_ + "/" + name;
        nalo_test::write_whole(path, text);
        return path;
    }
    // The text parsed; a failed read fails the test.
    IniPtr parse(const std::string& text) const {
        IniPtr ini(ini_new());
        EXPECT_NE(ini, nullptr);
        if (ini) {
            // The temporary path string lives until the full expression ends, so its c_str() stays
            // valid during the read.
            EXPECT_EQ(ini_read(ini.get(), write(text).c_str()), 0);
        }
        return ini;
    }
    // dp_qpe_init of section in text.
    QpePtr config(const std::string& text, const char* section = "S") const {
        IniPtr ini = parse(text);
        // The parsed file is freed on return, so the configuration must be usable without it.
        return QpePtr(ini ? dp_qpe_init(ini.get(), section) : nullptr);
    }

    std::string dir_;
};

}  // namespace qpe_test
