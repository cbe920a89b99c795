// The site setup record nalo_setup: where its text form puts every part in
// the binary record, the whole record's text round trip, the device and
// archive unions when their selectors change, parts named before their
// selector across batches, the conditional network elements, the hidden
// password element and the counted arrays.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/config/config_dir.h"
#include "tests/support/text_helpers.h"
#include "config/config_lib.h"
#include "config/setup_fields.h"
#include "config/setup_files.h"
#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "config/site_setup_fields.h"

namespace {

using nalo_test::argument_text;

using nalo_test::kernel_text;

// Leaves the status out. A test that needs it calls kernel_text directly with a status pointer, as
// the LIM_CHECK tests do. LIM_WRITE skips array entries past their count, so pass
// LIM_WRITE_COMPARE when the unused entries must appear in the text too.
std::string write_text(const char* structure, void* data, lim_opcode op = LIM_WRITE) {
    return kernel_text(structure, data, op);
}

// Reads text into data without setting defaults first: opcodes 8 to 10
// through a stream, 11 through a setup_text_buffer.
status_code read_text(const std::string& text, const char* structure, void* data, lim_opcode op = LIM_READ) {
    if (op == LIM_READ_BUFFER) {
        // The buffer points into the caller's text and carries its length separately, so nothing
        // is copied here and text must stay alive and unchanged until setup_lim returns.
        setup_text_buffer b{text.data(), static_cast<std::int32_t>(text.size())};
        return setup_lim(structure, data, op, &b);
    }
    // The stream is opened on a private copy because fmemopen takes a non-const buffer. An empty
    // text becomes a single newline, since fmemopen may refuse a size of zero; the reader then
    // sees one blank line, which names no element.
    std::string copy = text.empty() ? std::string("\n") : text;
    std::FILE* f = fmemopen(copy.data(), copy.size(), "r");
    const status_code s = setup_lim(structure, data, op, f);
    std::fclose(f);
    return s;
}

// std::getline drops the newline and yields no extra entry after a final one: "a\nb\n" gives two
// lines, so the size of the result equals the number of elements written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Matches at the start of a line, so the prefix has to end where the name does. "def[1]" does not
// match "def[10]" thanks to the bracket, while a bare element name needs its " = " to keep longer
// names out of the count.
std::size_t count_prefixed(const std::string& text, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& line : lines_of(text))
        if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

template <std::size_t N>
void set_text(char (&field)[N], const char* text) {
    // The whole field is cleared before the copy, because records are compared byte by byte and
    // old characters behind a shorter text would count as a difference. A text as long as the
    // field or longer fills it completely and leaves no terminating NUL.
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

using record = std::unique_ptr<nalo_setup>;

// Every byte zero, then opcode 2: the record as the creating process
// starts it.
record defaults() {
    record r(new nalo_setup);
    // Clearing first gives padding and the unused tails of unions a known value, which the
    // defaults need not touch. Without it, two records with equal elements could still differ
    // under same_bytes.
    std::memset(r.get(), 0, sizeof *r);
    EXPECT_EQ(setup_lim("nalo_setup", r.get(), LIM_DEFAULT, nullptr), STATUS_OK);
    return r;
}

// Maps a device type to the structure name under which setup_lim handles its part of the union.
// Null means the type has no part, for example type 4, and make_device then leaves the zeroed
// union as it is.
const char* part_structure(std::uint8_t type) {
    switch (type) {
    case DEVICE_PRINTER: return "printer_device";
    case DEVICE_WINDOW: return "window_device";
    case DEVICE_ARCHIVE: return "archive_device";
    case DEVICE_NETWORK: return "network_device";
    default: return nullptr;
    }
}

// The names stand in the order of isub_type, which counts from 1: 3 gives names[2], "lda_device".
// The caller must pass 1 to 4, as the value is used as an index directly.
const char* medium_structure(std::uint8_t sub) {
    constexpr const char* names[] = {"tape_device", "mo_device", "lda_device", "dvd_device"};
    return names[sub - 1];
}

// A device of the type (and medium) with its part at the part's defaults
// and every other byte of the part zero: what a reader makes of a text
// that names the type.
void make_device(device_def& d, std::uint8_t type, std::uint8_t sub = ARCHIVE_TAPE) {
    d.idev_type = type;
    // The union may still hold another type's part, so it is cleared before the new part's
    // defaults go in. Bytes beyond a smaller part would otherwise survive and spoil the byte
    // comparison.
    std::memset(&d.dsi, 0, sizeof d.dsi);
    if (const char* part = part_structure(type)) {
        ASSERT_EQ(setup_lim(part, &d.dsi, LIM_DEFAULT, nullptr), STATUS_OK);
    }
    // An archive holds a second union inside the first, so the same steps repeat one level down:
    // select the medium, clear its union, apply its defaults. They must follow the defaults of
    // archive_device, which set up the whole part and would overwrite a medium chosen earlier.
    if (type == DEVICE_ARCHIVE) {
        d.dsi.archive.isub_type = sub;
        std::memset(&d.dsi.archive.asi, 0, sizeof d.dsi.archive.asi);
        ASSERT_EQ(setup_lim(medium_structure(sub), &d.dsi.archive.asi, LIM_DEFAULT, nullptr), STATUS_OK);
    }
}

// Builds the expected value for the union tests. The device_def defaults come first to fill the
// elements outside the union; make_device then sets the type and rebuilds the part. The returned
// device stands alone, so its text names start with "device_def." rather than with a path in
// nalo_setup.
device_def device_of(std::uint8_t type, std::uint8_t sub = ARCHIVE_TAPE) {
    device_def d;
    std::memset(&d, 0, sizeof d);
    EXPECT_EQ(setup_lim("device_def", &d, LIM_DEFAULT, nullptr), STATUS_OK);
    make_device(d, type, sub);
    return d;
}

// The quote, the backslash and the space are there to exercise escaping. The C++ literal stands
// for the nine characters pa5"s\w d, so a search for the whole password and one for its first
// three characters test different things.
constexpr const char* k_password = "pa5\"s\\w d";

// A site with a device of every kind, sites, inputs and regions.
record sample_site() {
    record r = defaults();
    EXPECT_EQ(read_text("nalo_setup.misc.ikbytes_ingest = 250000\nnalo_setup.misc.lRecordGmt = 1\n", "nalo_setup",
                        r.get()),
              STATUS_OK);
    one_protected_region& hill = r->protect.protected_regions[2];
    set_text(hill.sname, "HILL");
    hill.ixcenter = -120000;
    hill.iycenter = 45000;
    hill.ixsize = 5000;
    hill.iangle = 16384;

    device_setup& dev = r->device;
    // Entries 0 to 6 are filled below, and the count must cover them all: LIM_WRITE stops at the
    // count, so a device set beyond it would be missing from the text and the round trip would
    // fail. Entries from 7 on stay at their defaults for the same reason.
    dev.idevcount = 7;
    dev.imaxdevcount = 40;
    make_device(dev.def[0], DEVICE_PRINTER);
    set_text(dev.def[0].salias, "PRINTER");
    set_text(dev.def[0].dsi.printer.squeue, "lp0");
    dev.def[0].dsi.printer.iPaperSize = 3;
    make_device(dev.def[1], DEVICE_WINDOW);
    set_text(dev.def[1].salias, "WINDOW");
    dev.def[1].dsi.window.imoviecnt = 120;
    set_text(dev.def[1].dsi.window.sdisplay, ":0.1");
    make_device(dev.def[2], DEVICE_ARCHIVE, ARCHIVE_TAPE);
    set_text(dev.def[2].dsi.archive.asi.Tape.sdevice, "/dev/nst0");
    make_device(dev.def[3], DEVICE_ARCHIVE, ARCHIVE_DVD);
    set_text(dev.def[3].dsi.archive.asi.Dvd.sMountPoint, "/media/dvd");
    dev.def[3].dsi.archive.asi.Dvd.iBufSize = 800;
    make_device(dev.def[4], DEVICE_NETWORK);
    network_device& ftp = dev.def[4].dsi.network;
    set_text(dev.def[4].salias, "FTP\tSERVER");  // a tab travels escaped
    dev.def[4].iskip_time = 600;
    // These three selectors decide which of the values below reach the text. Format 12 opens
    // height, width, command line syntax and pipe name, notify scheme 4 opens the port, and copy
    // scheme 3 opens user name, password and script. A value set while its condition is not met
    // would be lost in the round trip.
    ftp.ifile_format = 12;
    ftp.inotify_scheme = 4;
    ftp.icopy_scheme = 3;
    ftp.itcpip_port = 31001;
    ftp.iheight = 768;
    ftp.iwidth = 1024;
    ftp.iCommandLineSyntax = 1;
    set_text(ftp.sPipeName, "ftp_pipe");
    set_text(ftp.sUserName, "radar");
    set_text(ftp.sPassword, k_password);
    set_text(ftp.sScriptName, "sftp_put");
    set_text(ftp.sdirectory, std::string(80, 'd').c_str());
    set_text(ftp.snode_name, "products.example");
    // A second network device that keeps the default selectors, so the round trip also covers a
    // part whose conditional elements stay at their defaults. The comparison test later changes
    // this directory as its example of an ordinary, visible element.
    make_device(dev.def[5], DEVICE_NETWORK);
    set_text(dev.def[5].dsi.network.sdirectory, "/data/out");
    make_device(dev.def[6], DEVICE_ARCHIVE, ARCHIVE_MO);
    set_text(dev.def[6].dsi.archive.asi.Mo.sdevice_raw, "/dev/raw1");
    dev.def[6].dsi.archive.asi.Mo.iFsType = 1;

    site_setup& site = r->Site;
    site.isite_number = 4;
    site.imax_clients = 12;
    site.lmmap_okay = 0;
    set_text(site.sites[0].site_name16, "Home radar");
    set_text(site.sites[0].site_name3, "HOM");
    site.sites[0].lChecked = 1;
    // Entry 127 is used along with entry 0 to show that the far end of the table is written and
    // read, and the quotes inside the name have to survive escaping.
    set_text(site.sites[127].site_name16, "Last site \"127\"");
    set_text(site.sites[127].site_name3, "LST");

    input_setup& in = r->Input;
    // As with the devices, the count has to cover both entries filled below, or LIM_WRITE leaves
    // the second one out.
    in.iInputCount = 2;
    set_text(in.Def[0].sName, "gauges");
    set_text(in.Def[0].sDirectory, "/data/in/gauges");
    in.Def[1].iNotifyScheme = 4;
    in.Def[1].iSocketPort = 31500;
    return r;
}

// Compares padding and unused union bytes as well as elements. Both sides therefore have to start
// from cleared memory, as defaults(), make_device() and device_of() provide.
bool same_bytes(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

// The offset of the first byte where two records differ, for messages.
std::size_t first_difference(const nalo_setup& a, const nalo_setup& b) {
    // Returns sizeof a when the records are equal, one past the last valid offset, so that value
    // in a message means no difference was found.
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    for (std::size_t k = 0; k < sizeof a; ++k)
        if (x[k] != y[k]) return k;
    return sizeof a;
}

class SiteSetup : public ::testing::Test {
protected:
    // Runs once before the first test of a suite, so the library is initialised before any test
    // calls setup_lim. SiteSetupFiles inherits it.
    static void SetUpTestSuite() { config_lib_init(); }
};

// ---- layout ------------------------------------------------------------------------

// Little-endian bytes of an integer of width bytes.
std::string le(unsigned long long v, int width) {
    // The low byte comes first: le(0xFFF9, 2) gives F9 FF, the 16-bit form of -7. Negative
    // expectations are passed as their unsigned pattern cut to the element's width. The width may
    // be at most 8, the size of the value shifted.
    std::string s;
    for (int k = 0; k < width; ++k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    return s;
}

// Includes the terminator in the expected bytes, so a name that runs on past its expected end in
// the record fails the comparison.
std::string with_nul(const char* text) { return std::string(text) + '\0'; }

// Ties element names to fixed byte positions. A round trip cannot show that two elements swapped
// places, because writer and reader would agree with each other; here the text is read and the raw
// bytes are inspected at offsets stated independently of the field tables.
TEST_F(SiteSetup, TextElementsLandAtTheirRecordOffsets) {
    using namespace setup_layout;
    // Start of device entry 3. Within an entry, the rows below add 20 to reach the union and then
    // the offset inside the part, so def3 + 20 + 61 is the network directory. For an archive
    // another 4 bytes lead to the medium: def5 + 20 + 4 + 48 is the DVD buffer size.
    const std::size_t def3 = DEVICE_OFFSET + setup_layout::DEVICE_DEFS + 3 * DEVICE_DEF_SIZE;
    const std::size_t def5 = DEVICE_OFFSET + setup_layout::DEVICE_DEFS + 5 * DEVICE_DEF_SIZE;
    struct row {
        std::string text;
        std::size_t offset;
        std::string bytes;
    };
    const std::string net = "nalo_setup.device.def[3].";
    // Rows that name a part other than the window first set idev_type, since a default device is a
    // window and the element would not be handled otherwise. Literal offsets follow the array
    // strides: input 15's port lies at 12 + 15 * 84 + 82 = 1354 from the start of Input, and
    // region 31's name at 31 * 32 + 20 = 1012 from the start of protect.
    const row rows[] = {
        // What the shared state and the server read from misc.
        {"nalo_setup.misc.lRecordGmt = 1", MISC_OFFSET + MISC_LRECORD_GMT, le(1, 1)},
        {"nalo_setup.misc.lsay_fatal_errors = 1", MISC_OFFSET + MISC_LSAY_FATAL_ERRORS, le(1, 1)},
        {"nalo_setup.misc.ipri_server = -7", MISC_OFFSET + MISC_IPRI_SERVER, le(0xFFF9, 2)},
        {"nalo_setup.misc.imax_archive_products = 70000", MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, le(70000, 4)},
        {"nalo_setup.misc.imax_disk_products = 60000", MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, le(60000, 4)},
        {"nalo_setup.misc.imax_disk_product_cfg_names = 2000", MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES,
         le(2000, 4)},
        {"nalo_setup.misc.iWindowFaultScheme = 1", MISC_OFFSET + MISC_IWINDOW_FAULT_SCHEME, le(1, 1)},
        {"nalo_setup.misc.imax_send_queue = 7", MISC_OFFSET + 72, le(7, 2)},
        // Protected regions: the name lies after the numbers.
        {"nalo_setup.protect.protected_regions[31].sname = \"HILL\"", PROTECT_OFFSET + 31 * 32 + 20,
         with_nul("HILL")},
        {"nalo_setup.protect.protected_regions[1].iangle = 16384", PROTECT_OFFSET + 32 + 16, le(16384, 2)},
        {"nalo_setup.protect.protected_regions[0].iysize = 7", PROTECT_OFFSET + 12, le(7, 4)},
        // Devices.
        {"nalo_setup.device.idevcount = 4", DEVICE_OFFSET + DEVICE_IDEVCOUNT, le(4, 4)},
        {"nalo_setup.device.imaxdevcount = 30", DEVICE_OFFSET + 12, le(30, 4)},
        {"nalo_setup.device.def[199].salias = \"LAST\"", DEVICE_OFFSET + setup_layout::DEVICE_DEFS + 199 * DEVICE_DEF_SIZE + 4,
         with_nul("LAST")},
        {"nalo_setup.device.def[2].iskip_time = 600", DEVICE_OFFSET + setup_layout::DEVICE_DEFS + 2 * DEVICE_DEF_SIZE + 2,
         le(600, 2)},
        {"nalo_setup.device.def[1].dsi.window.imoviecnt = 99", DEVICE_OFFSET + setup_layout::DEVICE_DEFS + DEVICE_DEF_SIZE + 20 + 8,
         le(99, 2)},
        {"nalo_setup.device.def[0].idev_type = 2\nnalo_setup.device.def[0].dsi.printer.squeue = \"lp0\"",
         DEVICE_OFFSET + setup_layout::DEVICE_DEFS + 20 + 8, with_nul("lp0")},
        {"nalo_setup.device.def[0].idev_type = 2\nnalo_setup.device.def[0].dsi.printer.iheight = 700",
         DEVICE_OFFSET + setup_layout::DEVICE_DEFS + 20 + 2, le(700, 2)},
        {net + "idev_type = 7\n" + net + "dsi.network.sdirectory = \"/data/out\"", def3, le(7, 1)},
        {net + "idev_type = 7\n" + net + "dsi.network.sdirectory = \"/data/out\"", def3 + 20 + 61,
         with_nul("/data/out")},
        {net + "idev_type = 7\n" + net + "dsi.network.inotify_scheme = 4\n" + net + "dsi.network.itcpip_port = 31000",
         def3 + 20 + 8, le(31000, 4)},
        {net + "idev_type = 7\n" + net + "dsi.network.icopy_scheme = 3\n" + net + "dsi.network.sPassword = \"pw\"",
         def3 + 20 + 192, with_nul("pw")},
        {net + "idev_type = 7\n" + net + "dsi.network.icopy_scheme = 3\n" + net + "dsi.network.sScriptName = \"s\"",
         def3 + 20 + 160, with_nul("s")},
        {"nalo_setup.device.def[5].idev_type = 6\nnalo_setup.device.def[5].dsi.archive.isub_type = 4\n"
         "nalo_setup.device.def[5].dsi.archive.asi.Dvd.iBufSize = 500",
         def5 + 20, le(4, 1)},
        {"nalo_setup.device.def[5].idev_type = 6\nnalo_setup.device.def[5].dsi.archive.isub_type = 4\n"
         "nalo_setup.device.def[5].dsi.archive.asi.Dvd.iBufSize = 500",
         def5 + 20 + 4 + 48, le(500, 4)},
        // The site table and the inputs.
        {"nalo_setup.Site.lmmap_okay = 0", SITE_OFFSET + SITE_LMMAP_OKAY, le(0, 1)},
        {"nalo_setup.Site.isite_number = -3", SITE_OFFSET + SITE_ISITE_NUMBER, le(0xFFFFFFFD, 4)},
        {"nalo_setup.Site.imax_clients = 12", SITE_OFFSET + SITE_IMAX_CLIENTS, le(12, 4)},
        {"nalo_setup.Site.sites[5].site_name3 = \"ABC\"", SITE_OFFSET + SITE_SITES + 5 * SITE_LIST_SIZE + SITE_LIST_NAME3,
         with_nul("ABC")},
        {"nalo_setup.Site.sites[127].site_name16 = \"Far away\"",
         SITE_OFFSET + SITE_SITES + 127 * SITE_LIST_SIZE + SITE_LIST_NAME16, with_nul("Far away")},
        {"nalo_setup.Site.sites[3].lChecked = 1", SITE_OFFSET + SITE_SITES + 3 * SITE_LIST_SIZE + SITE_LIST_LCHECKED,
         le(1, 1)},
        {"nalo_setup.Input.iInputCount = 2", INPUT_OFFSET + 8, le(2, 4)},
        {"nalo_setup.Input.Def[15].iSocketPort = 31999", INPUT_OFFSET + 12 + 15 * 84 + 82, le(31999, 2)},
        {"nalo_setup.Input.Def[1].sPipeName = \"in_pipe\"", INPUT_OFFSET + 12 + 84 + 64, with_nul("in_pipe")},
    };
    for (const row& row : rows) {
        record r = defaults();
        // The checked read matters here: a plain read ignores names it does not know, so a
        // misspelt element would show up as wrong bytes instead of as a refused line.
        ASSERT_EQ(read_text(row.text + "\n", "nalo_setup", r.get(), LIM_READ_CHECKED), STATUS_OK) << row.text;
        const auto* bytes = reinterpret_cast<const unsigned char*>(r.get()) + row.offset;
        // The string is built with an explicit length because the expected bytes contain zeros, at
        // which a plain C string would end.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), row.bytes.size()), row.bytes)
            << row.text << " at " << row.offset;
    }
}

TEST_F(SiteSetup, DefaultsAreThoseOfAnEmptySite) {
    record r = defaults();
    EXPECT_STREQ(r->device.sVersion, "9.0");
    EXPECT_EQ(r->device.idevcount, 0);
    EXPECT_EQ(r->device.imaxdevcount, 24);
    EXPECT_STREQ(r->Site.sVersion, "9.0");
    EXPECT_EQ(r->Site.imax_clients, 3);
    EXPECT_EQ(r->Site.lmmap_okay, 1);
    EXPECT_EQ(r->Site.isite_number, 0);
    EXPECT_STREQ(r->Input.sVersion, "9.0");
    EXPECT_EQ(r->Input.iInputCount, 0u);
    EXPECT_EQ(setup_layout::read_field<std::uint32_t>(r.get(), setup_layout::MISC_IMAX_DISK_PRODUCTS), 50000u)
        << "misc takes its defaults too";
    for (const one_protected_region& p : r->protect.protected_regions) {
        EXPECT_EQ(p.ixcenter, 0);
        EXPECT_EQ(p.iycenter, 0);
        EXPECT_EQ(p.ixsize, 100000);
        EXPECT_EQ(p.iysize, 100000);
        EXPECT_EQ(p.iangle, 0);
        EXPECT_STREQ(p.sname, "");
    }
    for (const device_def& d : r->device.def) {
        // Fatal on purpose: the window members read below lie in a union and mean nothing if the
        // type is another one.
        ASSERT_EQ(d.idev_type, DEVICE_WINDOW);
        EXPECT_EQ(d.dsi.window.iwidth, 640);
        EXPECT_EQ(d.dsi.window.iheight, 480);
        EXPECT_EQ(d.dsi.window.imoviecnt, 10);
        EXPECT_EQ(d.dsi.window.iToolState, 1);
    }
    for (const one_input_setup& in : r->Input.Def) {
        EXPECT_EQ(in.iCommandLineSyntax, 1);
        EXPECT_EQ(in.iNotifyScheme, 2);
        EXPECT_EQ(in.iSocketPort, 30750);
    }
    // Defaults are within every range, and opcode 2 is all a fresh record
    // needs: an empty text read over it changes nothing.
    status_code s = 0;
    // LIM_CHECK writes one line for an element out of range, so an empty text together with
    // STATUS_OK shows that no default breaks its own range.
    EXPECT_EQ(kernel_text("nalo_setup", r.get(), LIM_CHECK, &s), "");
    EXPECT_EQ(s, STATUS_OK);
    record again = defaults();
    EXPECT_EQ(read_text("", "nalo_setup", again.get()), STATUS_OK);
    EXPECT_TRUE(same_bytes(r.get(), again.get(), sizeof(nalo_setup)));
}

// ---- the whole record's text ------------------------------------------------------------

TEST_F(SiteSetup, WholeRecordRoundTripsThroughItsText) {
    record site = sample_site();
    const std::string text = write_text("nalo_setup", site.get());
    // Reading works in batches of LIM_BATCH_LINES lines, so the sample has to be long enough to
    // cross batch borders more than once. Shrinking sample_site() may call for a check of this
    // bound.
    ASSERT_GT(lines_of(text).size(), 2u * LIM_BATCH_LINES) << "the text spans several batches";
    EXPECT_EQ(text.find(k_password), std::string::npos);

    struct row {
        lim_opcode write_op;
        lim_opcode read_op;
    };
    // Pairs each writing opcode with different readers. After LIM_WRITE the unused array entries
    // are missing from the text and have to come from defaults(); after LIM_WRITE_COMPARE they are
    // read from the text. Both ways must give the same bytes.
    for (const row& row : {row{LIM_WRITE, LIM_READ}, row{LIM_WRITE, LIM_READ_CHECKED}, row{LIM_WRITE_COMPARE, LIM_READ},
                           row{LIM_WRITE_COMPARE, LIM_READ_BUFFER}}) {
        const std::string t = write_text("nalo_setup", site.get(), row.write_op);
        record back = defaults();
        ASSERT_EQ(read_text(t, "nalo_setup", back.get(), row.read_op), STATUS_OK) << row.read_op;
        EXPECT_TRUE(same_bytes(site.get(), back.get(), sizeof(nalo_setup)))
            << "opcodes " << row.write_op << "/" << row.read_op << ": first difference at byte "
            << first_difference(*site, *back);
        // The second text is written with the default LIM_WRITE whatever opcode the row used, so
        // it can be compared with the one reference text.
        EXPECT_EQ(write_text("nalo_setup", back.get()), text);
    }

    // Through a file as the suite reads it: defaults first, then the text.
    char dir[] = "/tmp/nalo_site_setup_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/site.conf";
    ASSERT_EQ(setup_write_file(path.c_str(), "nalo_setup", site.get(), setup_lim), STATUS_OK);
    // Starts from a filled record rather than from defaults(), so the test depends on
    // setup_read_file to bring in the defaults before it applies the text.
    record from_file = sample_site();
    from_file->device.idevcount = 150;  // all of it is replaced
    EXPECT_EQ(setup_read_file(path.c_str(), "nalo_setup", from_file.get(), setup_lim), STATUS_OK);
    EXPECT_TRUE(same_bytes(site.get(), from_file.get(), sizeof(nalo_setup)));
    ::unlink(path.c_str());
    ::rmdir(dir);
}

TEST_F(SiteSetup, CountedArraysWriteTheirUsedEntriesOnly) {
    record site = sample_site();
    // The sample has filled seven devices and two inputs, so lowering the counts leaves set
    // entries behind them. This shows that the count, not the content of an entry, decides what
    // LIM_WRITE puts out.
    site->device.idevcount = 3;
    site->Input.iInputCount = 1;
    struct row {
        lim_opcode op;
        std::size_t devices;  // device_def entries written
        std::size_t inputs;
    };
    for (const row& row : {row{LIM_WRITE, 3, 1}, row{LIM_WRITE_COMPARE, DEVICE_DEF_COUNT, INPUT_DEF_COUNT}}) {
        const std::string text = write_text("nalo_setup", site.get(), row.op);
        std::size_t devices = 0, inputs = 0;
        // The type line serves as the marker of an entry because it is written once for a device
        // of any type, whereas the part's lines vary.
        for (std::size_t i = 0; i < DEVICE_DEF_COUNT; ++i)
            if (count_prefixed(text, "nalo_setup.device.def[" + std::to_string(i) + "].idev_type = ") == 1) ++devices;
        for (std::size_t i = 0; i < INPUT_DEF_COUNT; ++i)
            if (count_prefixed(text, "nalo_setup.Input.Def[" + std::to_string(i) + "].sName = ") == 1) ++inputs;
        EXPECT_EQ(devices, row.devices) << row.op;
        EXPECT_EQ(inputs, row.inputs) << row.op;
        // The site list and the regions have no count of their own, so both opcodes write them in
        // full: three elements for a site entry and six for a region.
        EXPECT_EQ(count_prefixed(text, "nalo_setup.Site.sites["), 3u * SITE_LIST_ENTRIES);
        EXPECT_EQ(count_prefixed(text, "nalo_setup.protect.protected_regions["), 6u * PROTECTED_REGIONS);
    }
    // A count out of its range is reported; the entries visited stay bounded.
    site->device.idevcount = 250;
    status_code s = 0;
    const std::string report = kernel_text("nalo_setup", site.get(), LIM_CHECK, &s);
    // Only the number is compared, since a status also carries a facility and may carry an
    // argument such as an element name.
    EXPECT_EQ(status_number(s), status_number(LIM_OUT_OF_RANGE));
    EXPECT_NE(report.find("nalo_setup.device.idevcount = 250  (range 0 to 200)"), std::string::npos) << report;
}

TEST_F(SiteSetup, EmptySiteEntriesWriteEmptyNames) {
    record r = defaults();
    const std::string text = write_text("nalo_setup", r.get());
    EXPECT_EQ(count_prefixed(text, "nalo_setup.Site.sites[9].site_name16 = \"\""), 1u);
    EXPECT_EQ(count_prefixed(text, "nalo_setup.Site.sites[9].site_name3 = \"\""), 1u);
    EXPECT_EQ(count_prefixed(text, "nalo_setup.Site.sites[9].lChecked = 0"), 1u);
    // The order of the text: a region's name before its numbers, a
    // printer's height before its width.
    const auto lines = lines_of(text);
    // Gives the index of the first line that starts with head, or the number of lines if there is
    // none. In the comparison below, a missing name line therefore fails, as no index can be
    // greater than that.
    const auto at = [&](const std::string& head) {
        for (std::size_t k = 0; k < lines.size(); ++k)
            if (lines[k].compare(0, head.size(), head) == 0) return k;
        return lines.size();
    };
    EXPECT_LT(at("nalo_setup.protect.protected_regions[0].sname"), at("nalo_setup.protect.protected_regions[0].ixcenter"));
    device_def printer = device_of(DEVICE_PRINTER);
    const auto printer_lines = lines_of(write_text("device_def", &printer));
    // Three lines come from the device itself, its type, skip time and alias, and four from the
    // printer part. The part thus begins at index 3, which is where the height is expected.
    ASSERT_EQ(printer_lines.size(), 7u);
    EXPECT_EQ(printer_lines[3], "device_def.dsi.printer.iheight = 720");
    EXPECT_EQ(printer_lines[4], "device_def.dsi.printer.iwidth = 880");
}

TEST_F(SiteSetup, ChecksAndClampsReportTheElement) {
    struct row {
        const char* text;    // read over the defaults
        const char* report;  // opcode 3
        const char* change;  // opcode 4
    };
    // A clamp puts back the default, not the nearest bound: 40 clients become 3 although 30 would
    // be in range, and port 80 becomes 30750 rather than 1024. Rows about an array entry also
    // raise the count to 1, because entries past the count are not visited.
    const row rows[] = {
        {"nalo_setup.Site.imax_clients = 40", "nalo_setup.Site.imax_clients = 40  (range 1 to 30)",
         "nalo_setup.Site.imax_clients changed from 40 to 3"},
        {"nalo_setup.Site.lmmap_okay = 3", "nalo_setup.Site.lmmap_okay = 3  (range 0 to 1)",
         "nalo_setup.Site.lmmap_okay changed from 3 to 1"},
        {"nalo_setup.device.imaxdevcount = 5", "nalo_setup.device.imaxdevcount = 5  (range 10 to 200)",
         "nalo_setup.device.imaxdevcount changed from 5 to 24"},
        {"nalo_setup.device.idevcount = 1\nnalo_setup.device.def[0].idev_type = 9",
         "nalo_setup.device.def[0].idev_type = 9  (range 2 to 7)",
         "nalo_setup.device.def[0].idev_type changed from 9 to 3"},
        {"nalo_setup.Input.iInputCount = 1\nnalo_setup.Input.Def[0].iSocketPort = 80",
         "nalo_setup.Input.Def[0].iSocketPort = 80  (range 1024 to 65535)",
         "nalo_setup.Input.Def[0].iSocketPort changed from 80 to 30750"},
    };
    for (const row& row : rows) {
        record r = defaults();
        // Uses the plain LIM_READ, which stores a value out of range. A checked read would refuse
        // the line and leave nothing for the check and the clamp to report.
        ASSERT_EQ(read_text(std::string(row.text) + "\n", "nalo_setup", r.get()), STATUS_OK) << row.text;
        status_code s = 0;
        EXPECT_EQ(kernel_text("nalo_setup", r.get(), LIM_CHECK, &s), std::string(row.report) + "\n");
        EXPECT_EQ(status_number(s), status_number(LIM_OUT_OF_RANGE)) << row.text;
        // The steps depend on their order: the check leaves the record alone, the clamp changes
        // it, and the second check then has to find nothing. Comparing whole texts also shows that
        // no other element was reported or changed.
        EXPECT_EQ(kernel_text("nalo_setup", r.get(), LIM_CLAMP, &s), std::string(row.change) + "\n");
        EXPECT_EQ(kernel_text("nalo_setup", r.get(), LIM_CHECK, &s), "") << "clamped: " << row.text;
        EXPECT_EQ(s, STATUS_OK);
    }
}

// ---- unions ------------------------------------------------------------------------------

TEST_F(SiteSetup, ChangedSelectorsGiveTheNewPartItsDefaults) {
    // The values differ from the window defaults, so any byte of the old part that survives a
    // change of type becomes visible in the comparison.
    const auto window_with_values = [] {
        device_def d = device_of(DEVICE_WINDOW);
        d.dsi.window.ixpos = 700;
        d.dsi.window.imoviecnt = 250;
        set_text(d.dsi.window.sdisplay, "remote:0.0");
        return d;
    };
    const auto network_with_values = [] {
        device_def d = device_of(DEVICE_NETWORK);
        d.dsi.network.ifile_format = 12;
        d.dsi.network.itcpip_port = 40000;  // a window's movie count would read 40000
        set_text(d.dsi.network.sdirectory, "/very/long/directory/name/for/products");
        return d;
    };
    // A row with a text is applied with read_text, one without it as a direct setup_lim call on
    // the device. In both cases expected covers the complete device_def, including the bytes
    // behind a part smaller than the union.
    struct row {
        const char* what;
        device_def before;
        lim_opcode op;     // an opcode, or a read of text
        const char* text;  // names under "device_def."
        device_def expected;
    };
    // The type is an element with a range of its own, 2 to 7. Setting a device to its minimum
    // therefore selects the printer and setting it to its maximum the network device, and the part
    // must then hold the minimum or maximum of that new type, not of the window it was before.
    device_def printer_min = device_of(DEVICE_PRINTER);
    ASSERT_EQ(setup_lim("printer_device", &printer_min.dsi, LIM_MINIMUM, nullptr), STATUS_OK);
    device_def network_max = device_of(DEVICE_NETWORK);
    ASSERT_EQ(setup_lim("network_device", &network_max.dsi, LIM_MAXIMUM, nullptr), STATUS_OK);
    network_max.iskip_time = 3600;
    // Type 9 is out of range and is clamped to the default 3, a window. The bytes already hold
    // window values, but the type did change, so the part is expected to restart from its
    // defaults: the position 700 and the movie count 250 must go.
    device_def bad_type = window_with_values();
    bad_type.idev_type = 9;
    device_def dvd = device_of(DEVICE_ARCHIVE, ARCHIVE_DVD);
    set_text(dvd.dsi.archive.asi.Dvd.sdevice, "/dev/sr0");
    device_def dvd_values = device_of(DEVICE_ARCHIVE, ARCHIVE_DVD);
    set_text(dvd_values.dsi.archive.asi.Dvd.sMountPoint, "/a/much/longer/mount/pt");
    dvd_values.dsi.archive.asi.Dvd.iBufSize = 999;
    // The counterpart of the rows above: naming the type the device already has is no change, so
    // the window values have to stay and only the skip time moves.
    device_def kept_window = window_with_values();
    kept_window.iskip_time = 60;

    const row rows[] = {
        {"defaults of a network device", network_with_values(), LIM_DEFAULT, nullptr, device_of(DEVICE_WINDOW)},
        {"minimum of a window device", window_with_values(), LIM_MINIMUM, nullptr, printer_min},
        {"maximum of a window device", window_with_values(), LIM_MAXIMUM, nullptr, network_max},
        {"clamp of type 9", bad_type, LIM_CLAMP, nullptr, device_of(DEVICE_WINDOW)},
        {"read of type 7", window_with_values(), LIM_READ, "device_def.idev_type = 7\n", device_of(DEVICE_NETWORK)},
        {"read of an archive medium", window_with_values(), LIM_READ,
         "device_def.idev_type = 6\ndevice_def.dsi.archive.isub_type = 4\n"
         "device_def.dsi.archive.asi.Dvd.sdevice = \"/dev/sr0\"\n",
         dvd},
        {"read of another medium", dvd_values, LIM_READ, "device_def.dsi.archive.isub_type = 3\n",
         device_of(DEVICE_ARCHIVE, ARCHIVE_LDA)},
        {"read of the same type", window_with_values(), LIM_READ,
         "device_def.idev_type = 3\ndevice_def.iskip_time = 60\n", kept_window},
    };
    for (const row& row : rows) {
        device_def d = row.before;
        if (row.text)
            ASSERT_EQ(read_text(row.text, "device_def", &d, row.op), STATUS_OK) << row.what;
        else
            ASSERT_EQ(setup_lim("device_def", &d, row.op, nullptr), STATUS_OK) << row.what;
        EXPECT_EQ(d.idev_type, row.expected.idev_type) << row.what;
        // Comparing bytes rather than elements also catches remains of the old part in places that
        // no element of the new part names.
        EXPECT_TRUE(same_bytes(&d, &row.expected, sizeof d)) << row.what << "\n"
                                                              << write_text("device_def", &d, LIM_WRITE);
        status_code s = 0;
        EXPECT_EQ(kernel_text("device_def", &d, LIM_CHECK, &s), "") << row.what;
        EXPECT_EQ(s, STATUS_OK) << row.what;
    }
}

TEST_F(SiteSetup, TypesWithoutAPartHandleNoPartBytes) {
    // Type 4 lies inside the allowed range but has no part structure. It has to pass a check while
    // its union bytes stay opaque, neither written, read, checked nor clamped.
    device_def d = device_of(DEVICE_WINDOW);
    d.idev_type = 4;
    // Set after the type and before the copy. A pattern other than zero makes it visible if any of
    // the calls below clears the union or fills in defaults.
    std::memset(&d.dsi, 0xEE, sizeof d.dsi);  // whatever a type-4 device keeps there
    const device_def before = d;
    const auto lines = lines_of(write_text("device_def", &d, LIM_WRITE_COMPARE));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "device_def.idev_type = 4");
    status_code s = 0;
    EXPECT_EQ(kernel_text("device_def", &d, LIM_CHECK, &s), "");
    EXPECT_EQ(s, STATUS_OK);
    EXPECT_EQ(kernel_text("device_def", &d, LIM_CLAMP, &s), "");
    // A text naming a part of another type reads nothing into the bytes.
    EXPECT_EQ(read_text("device_def.dsi.window.iwidth = 800\n", "device_def", &d), STATUS_OK);
    // The copy taken before the first call is the reference for all of them, so this also covers
    // the write, the check and the clamp above.
    EXPECT_TRUE(same_bytes(&d, &before, sizeof d));
    // A selector refused by a checked read leaves type and part alone.
    const status_code refused = read_text("device_def.idev_type = 9\n", "device_def", &d, LIM_READ_CHECKED);
    EXPECT_EQ(status_number(refused), status_number(LIM_OUT_OF_RANGE));
    EXPECT_TRUE(same_bytes(&d, &before, sizeof d));
}

// ---- parts named before their selector ------------------------------------------------------

// 160 lines naming site-table elements: puts what follows them into a later
// batch than what precedes them.
std::string filler() {
    std::string s;
    // Eighty entries with two lines each give the 160 lines. The names are all distinct and touch
    // no device, so the filler adds nothing to the part under test. It separates its neighbours as
    // long as a batch holds no more than 160 lines.
    for (int i = 0; i < 80; ++i) {
        s += "nalo_setup.Site.sites[" + std::to_string(i) + "].site_name3 = \"S" + std::to_string(i) + "\"\n";
        s += "nalo_setup.Site.sites[" + std::to_string(i) + "].lChecked = 1\n";
    }
    return s;
}

TEST_F(SiteSetup, PartsNamedBatchesBeforeTheirSelectorAreRead) {
    const std::string d0 = "nalo_setup.device.def[0].";
    struct row {
        const char* what;
        std::string before;  // lines before the filler
        std::string after;   // lines after it
        device_def expected;
    };
    // The user name depends on the copy scheme, and both arrive before the type is known. The held
    // lines thus have to be applied in a way that lets the scheme take effect for the user name as
    // well.
    device_def net = device_of(DEVICE_NETWORK);
    set_text(net.dsi.network.sdirectory, "/a");
    net.dsi.network.icopy_scheme = 2;
    set_text(net.dsi.network.sUserName, "u");
    // Serves two rows. In the first, type and medium both follow the buffer size; in the second
    // only the medium does, so lines are held for the inner union as well as for the outer one.
    device_def dvd = device_of(DEVICE_ARCHIVE, ARCHIVE_DVD);
    dvd.dsi.archive.asi.Dvd.iBufSize = 300;
    // No union changes here: the part is already a network device, but the height is handled only
    // once the file format allows it. Lines have to be held for an unmet condition too.
    device_def tall = device_of(DEVICE_NETWORK);
    tall.dsi.network.ifile_format = 3;
    tall.dsi.network.iheight = 999;
    // Held lines are taken up only when the type arrives, yet the directory "/b" that stands later
    // in the text must win over the held "/a". The node name has no later line and has to come
    // through from the held ones.
    device_def later = device_of(DEVICE_NETWORK);
    set_text(later.dsi.network.sdirectory, "/b");
    set_text(later.dsi.network.snode_name, "n");

    const row rows[] = {
        {"network part", d0 + "dsi.network.sdirectory = \"/a\"\n" + d0 + "dsi.network.icopy_scheme = 2\n" + d0 +
                             "dsi.network.sUserName = \"u\"\n",
         d0 + "idev_type = 7\n", net},
        {"archive medium", d0 + "dsi.archive.asi.Dvd.iBufSize = 300\n",
         d0 + "idev_type = 6\n" + d0 + "dsi.archive.isub_type = 4\n", dvd},
        {"medium before its own selector", d0 + "idev_type = 6\n" + d0 + "dsi.archive.asi.Dvd.iBufSize = 300\n",
         d0 + "dsi.archive.isub_type = 4\n", dvd},
        {"conditional element", d0 + "idev_type = 7\n" + d0 + "dsi.network.iheight = 999\n",
         d0 + "dsi.network.ifile_format = 3\n", tall},
        {"later line wins", d0 + "dsi.network.sdirectory = \"/a\"\n" + d0 + "dsi.network.snode_name = \"n\"\n",
         d0 + "idev_type = 7\n" + d0 + "dsi.network.sdirectory = \"/b\"\n", later},
    };
    for (const row& row : rows) {
        // The checked read is included because a held line must not be reported as unknown while
        // its selector may still follow.
        for (lim_opcode op : {LIM_READ, LIM_READ_CHECKED, LIM_READ_BUFFER}) {
            record r = defaults();
            ASSERT_EQ(read_text(row.before + filler() + row.after, "nalo_setup", r.get(), op), STATUS_OK)
                << row.what << " opcode " << op;
            EXPECT_TRUE(same_bytes(&r->device.def[0], &row.expected, sizeof(device_def)))
                << row.what << " opcode " << op << "\n"
                << write_text("device_def", &r->device.def[0]);
            EXPECT_EQ(r->Site.sites[79].lChecked, 1) << "the lines between are read too";
            // Guards against a held line being applied to the neighbouring entry, whose names
            // differ in the index alone.
            EXPECT_TRUE(same_bytes(&r->device.def[1], &defaults()->device.def[1], sizeof(device_def)));
        }
    }
}

TEST_F(SiteSetup, HeldLinesEndWithTheirRead) {
    const std::string text =
        "nalo_setup.device.def[0].dsi.network.sdirectory = \"/held\"\n" + filler() + "nalo_setup.Site.imax_clients = 5\n";
    // No batch selects the part: a checked read reports the line as it
    // reports every line that names no element handled.
    record r = defaults();
    const status_code s = read_text(text, "nalo_setup", r.get(), LIM_READ_CHECKED);
    EXPECT_EQ(status_number(s), status_number(LIM_UNKNOWN_ELEMENT));
    // The error names the line that was held since the first batch, not the last line read, so the
    // status leads back to the element at fault.
    EXPECT_EQ(argument_text(s), "nalo_setup.device.def[0].dsi.network.sdirectory");
    // A plain read ignores it, and the next read of the same record does
    // not find it held.
    r = defaults();
    EXPECT_EQ(read_text(text, "nalo_setup", r.get()), STATUS_OK);
    EXPECT_EQ(r->Site.imax_clients, 5);
    EXPECT_TRUE(same_bytes(&r->device.def[0], &defaults()->device.def[0], sizeof(device_def)));
    // Reads into the same record without new defaults. Had the earlier line still been held, the
    // change to type 7 would bring in "/held" and the device would differ from plain network
    // defaults.
    EXPECT_EQ(read_text("nalo_setup.device.def[0].idev_type = 7\n", "nalo_setup", r.get()), STATUS_OK);
    const device_def net = device_of(DEVICE_NETWORK);
    EXPECT_TRUE(same_bytes(&r->device.def[0], &net, sizeof(device_def)))
        << write_text("device_def", &r->device.def[0]);
    // Within one batch a part of another type is not an element handled.
    r = defaults();
    const status_code one = read_text("nalo_setup.device.def[0].dsi.network.sdirectory = \"/x\"\n", "nalo_setup",
                                      r.get(), LIM_READ_CHECKED);
    EXPECT_EQ(status_number(one), status_number(LIM_UNKNOWN_ELEMENT));
}

// Held lines belong to one text, whatever its length: a text that ends on a
// full batch leaves nothing for the next read of the same record.
TEST_F(SiteSetup, HeldLinesNeverReachTheNextText) {
    const std::string stale = "nalo_setup.device.def[0].dsi.network.sdirectory = \"/stale\"\n";
    const device_def net = device_of(DEVICE_NETWORK);
    // The lengths lie just below, on and just above a border, and 300 ends on one again after
    // further batches. A text that fills its last batch exactly is the delicate case, as the
    // reader learns of its end only afterwards.
    for (int lines : {149, 150, 151, 300}) {
        // Distinct names after the first line, so that a checked read takes
        // every one: the three elements of the site list, entry by entry.
        static constexpr const char* k_fields[] = {"site_name16 = \"A\"", "site_name3 = \"B\"", "lChecked = 1"};
        // The stale line counts as the first of the lines, so the loop adds lines - 1 more. It
        // goes through the whole site list for one field before it moves to the next. With 128
        // entries and three fields, a length of up to 385 keeps the index into k_fields valid.
        std::string text = stale;
        for (int k = 0; k + 1 < lines; ++k)
            text += "nalo_setup.Site.sites[" + std::to_string(k % SITE_LIST_ENTRIES) + "]." +
                    k_fields[k / SITE_LIST_ENTRIES] + "\n";
        const int last = lines - 2;  // the text's last line
        for (lim_opcode op : {LIM_READ, LIM_READ_BUFFER}) {
            record r = defaults();
            ASSERT_EQ(read_text(text, "nalo_setup", r.get(), op), STATUS_OK) << lines << " lines, opcode " << op;
            // Works backwards from the last loop index to the element it set. For 300 lines, last
            // is 298, which with 128 entries gives entry 42 and field 2, its lChecked.
            const site_list& l = r->Site.sites[last % SITE_LIST_ENTRIES];
            const int field = last / SITE_LIST_ENTRIES;
            EXPECT_TRUE(field == 0 ? l.site_name16[0] == 'A' : field == 1 ? l.site_name3[0] == 'B' : l.lChecked == 1)
                << "the last line of the text is read";
            // The second read uses the same record and the same opcode, so anything kept from the
            // first text would be applied as soon as the type becomes 7.
            ASSERT_EQ(read_text("nalo_setup.device.def[0].idev_type = 7\n", "nalo_setup", r.get(), op), STATUS_OK);
            EXPECT_TRUE(same_bytes(&r->device.def[0], &net, sizeof(device_def)))
                << lines << " lines, opcode " << op << "\n"
                << write_text("device_def", &r->device.def[0]);
        }
        // A checked read reports the line its text never selected.
        record r = defaults();
        const status_code s = read_text(text, "nalo_setup", r.get(), LIM_READ_CHECKED);
        EXPECT_EQ(status_number(s), status_number(LIM_UNKNOWN_ELEMENT)) << lines << " lines";
        EXPECT_EQ(argument_text(s), "nalo_setup.device.def[0].dsi.network.sdirectory") << lines << " lines";
    }
}

// ---- conditional network elements ------------------------------------------------------------

TEST_F(SiteSetup, NetworkConditionsDecideWhichElementsAreHandled) {
    struct row {
        std::uint8_t file_format, notify_scheme, copy_scheme;
        std::vector<const char*> written;  // conditional elements written
    };
    // The rows change one selector at a time from the base 1/2/0, which opens no conditional
    // element. Height and width open for format 3 and for 7 and above, the pipe name and command
    // line syntax for 12 alone among the formats tried, the port for notify schemes 4 and 6, and
    // the password and script for copy scheme 3.
    const row rows[] = {
        {1, 2, 0, {}},
        {3, 2, 0, {"iheight", "iwidth"}},
        {7, 2, 0, {"iheight", "iwidth"}},
        {13, 2, 0, {"iheight", "iwidth"}},
        {6, 2, 0, {}},
        {12, 2, 0, {"iheight", "iwidth", "iCommandLineSyntax", "sPipeName"}},
        {1, 4, 0, {"itcpip_port"}},
        {1, 6, 0, {"itcpip_port"}},
        {1, 5, 0, {}},
        {1, 2, 2, {"sUserName"}},
        {1, 2, 4, {"sUserName"}},
        {1, 2, 3, {"sUserName", "sPassword", "sScriptName"}},
    };
    constexpr const char* conditional[] = {"iheight",     "iwidth",    "iCommandLineSyntax", "sPipeName",
                                           "itcpip_port", "sUserName", "sPassword",          "sScriptName"};
    for (const row& row : rows) {
        device_def d = device_of(DEVICE_NETWORK);
        d.dsi.network.ifile_format = row.file_format;
        d.dsi.network.inotify_scheme = row.notify_scheme;
        d.dsi.network.icopy_scheme = row.copy_scheme;
        const std::string text = write_text("network_device", &d.dsi.network);
        for (const char* name : conditional) {
            // Each conditional name is looked up in the row's list, so the test demands the
            // absence of the unlisted ones as well as the presence of the listed ones.
            const bool expected = std::find_if(row.written.begin(), row.written.end(), [&](const char* w) {
                                      return std::strcmp(w, name) == 0;
                                  }) != row.written.end();
            EXPECT_EQ(count_prefixed(text, std::string("network_device.") + name + " = "), expected ? 1u : 0u)
                << name << " with formats " << int(row.file_format) << "/" << int(row.notify_scheme) << "/"
                << int(row.copy_scheme);
        }
        // What is not written is not read either.
        network_device n = d.dsi.network;
        const std::string all = "network_device.iheight = 100\nnetwork_device.sUserName = \"x\"\n"
                                "network_device.itcpip_port = 2000\n";
        EXPECT_EQ(read_text(all, "network_device", &n), STATUS_OK);
        // Compares two truth values, so the test fails both when a closed element is read and when
        // an open one is ignored. The values in the text differ from the defaults, for example 100
        // against a height of 480, so an unread element is recognisable.
        EXPECT_EQ(n.iheight == 100, row.file_format == 3 || row.file_format >= 7);
        EXPECT_EQ(n.sUserName[0] == 'x', row.copy_scheme >= 2);
        EXPECT_EQ(n.itcpip_port == 2000, row.notify_scheme == 4 || row.notify_scheme == 6);
    }
    // Defaults reach every element, met conditions or not, so a condition
    // met later finds a value in range.
    network_device n;
    std::memset(&n, 0, sizeof n);
    ASSERT_EQ(setup_lim("network_device", &n, LIM_DEFAULT, nullptr), STATUS_OK);
    EXPECT_EQ(n.iheight, 480);
    EXPECT_EQ(n.iwidth, 640);
    EXPECT_EQ(n.itcpip_port, 30725u);
    EXPECT_STREQ(n.sScriptName, "ftp");
    // Opens height, width, user name, password and script in a record that has only had its
    // defaults. The check that follows now covers them, and would report any that the defaults had
    // left out of range.
    EXPECT_EQ(read_text("network_device.ifile_format = 3\nnetwork_device.icopy_scheme = 3\n", "network_device", &n),
              STATUS_OK);
    status_code s = 0;
    EXPECT_EQ(kernel_text("network_device", &n, LIM_CHECK, &s), "");
    EXPECT_EQ(s, STATUS_OK);
}

// ---- the hidden element ---------------------------------------------------------------------

class SiteSetupFiles : public SiteSetup {
protected:
    void SetUp() override {
        char templ[] = "/tmp/nalo_site_files_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        // The mode of a new file depends on the umask of whoever runs the tests. Fixing it at 022
        // makes the expected 0644 exact; TearDown puts the former value back, since the umask
        // belongs to the whole process.
        saved_umask = umask(022);
    }
    void TearDown() override {
        umask(saved_umask);
        // FTW_DEPTH visits the contents before the directory, which remove() needs because it
        // deletes only empty directories. FTW_PHYS keeps the walk from following symbolic links
        // out of the temporary tree.
        nftw(dir.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 8,
             FTW_DEPTH | FTW_PHYS);
    }
    std::string path(const char* name) const { return dir + "/" + name; }

    std::string dir;
    mode_t saved_umask = 022;
};

mode_t mode_of(const std::string& path) {
    // Returns the permission bits without the file type, and 0 if the file cannot be examined. The
    // callers first assert that the write succeeded, so a 0 there does not stem from a missing
    // file.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST_F(SiteSetupFiles, PasswordNeverLeavesTheRecordPlain) {
    record site = sample_site();
    // Entry 4 is the sample's network device with copy scheme 3, the scheme under which the
    // password is an element at all. With another scheme the searches below would find nothing for
    // a different reason.
    const std::string name = "nalo_setup.device.def[4].dsi.network.sPassword";
    const std::string text = write_text("nalo_setup", site.get());
    // Searches for the first three characters alone, because the quote that follows them would be
    // escaped in a text and a search for the complete password could miss a plain copy.
    EXPECT_EQ(text.find("pa5"), std::string::npos) << "no part of it plain";
    EXPECT_EQ(count_prefixed(text, name + " = \"\\177"), 1u) << "written in the hidden form";
    EXPECT_STREQ(site->device.def[4].dsi.network.sPassword, k_password) << "the record keeps it plain";

    // A saved file holding it is not world-readable; one without it is.
    ASSERT_EQ(setup_write_file(path("with.conf").c_str(), "nalo_setup", site.get(), setup_lim), STATUS_OK);
    EXPECT_EQ(mode_of(path("with.conf")) & 0004, 0u);
    record plain = sample_site();
    // The password bytes remain in this record, but with copy scheme 0 the element is not written.
    // What counts for the file's mode is thus whether the text holds a password, not whether the
    // record does.
    plain->device.def[4].dsi.network.icopy_scheme = 0;
    ASSERT_EQ(setup_write_file(path("without.conf").c_str(), "nalo_setup", plain.get(), setup_lim), STATUS_OK);
    EXPECT_EQ(mode_of(path("without.conf")), 0644u);
    record back = defaults();
    ASSERT_EQ(setup_read_file(path("with.conf").c_str(), "nalo_setup", back.get(), setup_lim), STATUS_OK);
    EXPECT_STREQ(back->device.def[4].dsi.network.sPassword, k_password);

    // A comparison names the element but shows neither value.
    record other = sample_site();
    set_text(other->device.def[4].dsi.network.sPassword, "another one");
    // A second, ordinary difference beside the password. It shows that the comparison prints
    // values in general, so their absence for the password is due to that element.
    set_text(other->device.def[5].dsi.network.sdirectory, "/data/other");
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    EXPECT_EQ(lim_diffStructs(site.get(), other.get(), "nalo_setup", setup_lim, "%s: %s | %s\n", f), STATUS_OK);
    // The stream has to be closed before buffer and size are used, since open_memstream brings
    // them up to date only on a flush or close. The buffer then belongs to the caller, who frees
    // it.
    std::fclose(f);
    const std::string diff(buffer, size);
    std::free(buffer);
    EXPECT_NE(diff.find(name + ": "), std::string::npos) << diff;
    EXPECT_NE(diff.find("\"/data/out\" | \"/data/other\""), std::string::npos) << diff;
    EXPECT_EQ(diff.find("pa5"), std::string::npos) << diff;
    EXPECT_EQ(diff.find("another"), std::string::npos) << diff;

    // A password holding an unprintable byte is reported by name only, and
    // cut by the clamp.
    set_text(site->device.def[4].dsi.network.sPassword, "secret\x01tail");
    status_code s = 0;
    const std::string report = kernel_text("nalo_setup", site.get(), LIM_CHECK, &s);
    EXPECT_NE(report.find(name), std::string::npos) << report;
    EXPECT_EQ(report.find("secret"), std::string::npos) << report;
    const std::string clamp = kernel_text("nalo_setup", site.get(), LIM_CLAMP, &s);
    EXPECT_EQ(clamp.find("secret"), std::string::npos) << clamp;
    // The clamp keeps the characters before the unprintable byte and clears the rest: six letters
    // and ten zeros make the 16 bytes compared. This also shows that "tail" does not linger behind
    // the new end.
    EXPECT_EQ(std::memcmp(site->device.def[4].dsi.network.sPassword, "secret\0\0\0\0\0\0\0\0\0\0", 16), 0);
}

TEST_F(SiteSetup, UnknownStructuresAreRefused) {
    nalo_setup* none = nullptr;
    // Calls the field function directly instead of going through setup_lim. The record pointer is
    // null, so the structure name has to be refused before any data is touched, and the status
    // carries that name as its argument.
    const status_code s = site_setup_fields("ant_manual_setup", none, LIM_DEFAULT, "ant_manual_setup", nullptr);
    EXPECT_EQ(status_number(s), status_number(LIM_UNKNOWN_STRUCTURE));
    EXPECT_EQ(status_facility(s), 0x67u);
    EXPECT_EQ(argument_text(s), "ant_manual_setup");
}

}  // namespace
