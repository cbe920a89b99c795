// A temporary NALO_OVERLAY and NALO_TEMP for the maps tests, removed again
// afterwards, with helpers that write overlay and catchment files into it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "maps/maps_messages.h"
#include "maps/mpj_projection.h"
#include "tests/support/test_env.h"
#include "tests/support/text_helpers.h"

namespace nalo_test {

class MapsDirs {
public:
    MapsDirs() {
        char tmpl[] = "/tmp/nalo_maps_XXXXXX";
        const char* made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr);
        root_ = made ? made : "/tmp";
        std::filesystem::create_directory(overlay());
        std::filesystem::create_directory(temp());
        setenv("NALO_OVERLAY", overlay().c_str(), 1);
        setenv("NALO_TEMP", temp().c_str(), 1);
        MapsMessagesInit();
        mpj_lib_init();
    }
    ~MapsDirs() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    MapsDirs(const MapsDirs&) = delete;
    MapsDirs& operator=(const MapsDirs&) = delete;

    // Both with their trailing '/', as the suite sets them.
    std::string overlay() const { return root_ + "/ovr/"; }
    std::string temp() const { return root_ + "/tmp/"; }
    std::string write_overlay(const std::string& file, const std::string& text) const {
        write_whole(overlay() + file, text);
        return overlay() + file;
    }
    // Runs the suite's inventory builder stand-in; its exit status.
    int build_inventories(const std::string& name) const {
        const std::string cmd = build_dir() + "/tools/nalo_suite build-inventories " + name + " >" + root_ +
                                "/build.out 2>&1";
        return std::system(cmd.c_str());
    }
    std::string build_output() const { return read_whole(root_ + "/build.out"); }

private:
    std::string root_;
};

class MapsTest : public ::testing::Test {
protected:
    MapsDirs dirs;
};

}  // namespace nalo_test

using nalo_test::MapsTest;
