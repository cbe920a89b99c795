// "PSC" over a real product schedule and ".PCO" files in the test's menu
// directory: ADD's selectors and refusals, CHANGE, MODIFY and MODIFY_ALL
// per field word, REMOVE with running entries, CHECK and GET_SITES,
// UPDATE's selectors, merged view, type texts and its cap, a cyclic list,
// DELETE's guards, SETSITE, LOAD, SAVE and LIST. Locks 3 and 7 are free
// after every packet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/site_setup.h"
#include "server/psc_state.h"
#include "server/server.h"
#include "services/data_type_names.h"
#include "services/sem.h"
#include "services/times.h"
#include "shared_state/menu_files.h"
#include "shared_state/product_schedule.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/product_config.h"
#include "structures/product_types.h"
#include "tests/support/handler_fixture.h"
#include "tests/support/text_helpers.h"

namespace {

// The size of one configuration as it lies in memory. write_config stores exactly these bytes,
// with no header around them.
constexpr std::size_t CONFIG = sizeof(product_configuration);

// Builds the configuration the tests schedule or write to disk. product_config_init fills the
// structure first and the lines after it overwrite single fields, so the call has to stay at the
// top.
product_configuration make_config(std::uint32_t type, const char* name) {
    product_configuration c;
    product_config_init(&c, nullptr, name);
    // The task name is blank-padded over 12 bytes and has no terminator. The UPDATE test expects
    // it back as the plain text VOL_A, so the handler has to strip the padding.
    std::memset(c.task_name, ' ', 12);
    std::memcpy(c.task_name, "VOL_A", 5);
    c.product_type = static_cast<std::uint16_t>(type);
    c.x_size = 480;
    c.y_size = 360;
    // The merged-view test compares the type text in UPDATE's record with type_short_name(2), so
    // changing this value means changing that test too.
    c.data_type = 2;
    c.part[0] = 0x10;
    c.scale.flags = 0x100;
    c.scale.steps = 7;
    return c;
}

// Reads a value at a byte offset. Copying the bytes avoids an unaligned or wrongly typed access;
// the caller must know that the offset and the size of T fit the record.
template <class T>
T at(const void* r, std::size_t off) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(r) + off, sizeof v);
    return v;
}
// The callers name T because its size decides how many bytes are written. With a plain 0 the type
// would be int, and clearing the flag word at 86 would also overwrite bytes 88 and 89.
template <class T>
void set(void* r, std::size_t off, T v) {
    std::memcpy(static_cast<unsigned char*>(r) + off, &v, sizeof v);
}

// Wraps the binary item a PSC packet carries. The item starts zeroed, so fields a test does not
// mention are sent as 0 and not as stray stack bytes.
struct request {
    psc_request r{};
    request(std::uint32_t type, const char* name, std::uint32_t selector) {
        r.product_type = type;
        std::strncpy(r.name, name, 15);
        r.selector = selector;
    }
    // Replaces the whole site mask, so a second call does not add to the first and an empty list
    // clears it. Site s is bit s % 32 of word s / 32: {1, 4} gives 0x12 in word 0. Returning the
    // object allows chaining.
    request& mask(std::initializer_list<int> sites) {
        std::memset(r.site_mask, 0, sizeof r.site_mask);
        for (int s : sites) r.site_mask[s / 32] |= 1u << (s % 32);
        return *this;
    }
};

// Lays the raw items end to end, which is how one packet carries several. Two requests give a
// payload of twice the item size, and the handler is expected to work through them in order.
std::vector<unsigned char> items(std::initializer_list<request> list) {
    std::vector<unsigned char> out;
    for (const auto& q : list) {
        const auto* b = reinterpret_cast<const unsigned char*>(&q.r);
        out.insert(out.end(), b, b + sizeof q.r);
    }
    return out;
}

class Psc : public HandlerTest {
protected:
    // Gives sites 0 to 5 a name and leaves the others nameless, then writes configuration files
    // for ABC and XYZ. The tests' expected site lists rest on this set of names.
    void SetUp() override {
        menu_dir_reset();
        HandlerTest::SetUp();
        auto* sites = reinterpret_cast<site_setup*>(share_site_table());
        // Names are wiped over the full table first, because the "all named sites" selector would
        // otherwise pick up any name already there.
        for (auto& s : sites->sites) std::memset(s.site_name16, 0, sizeof s.site_name16);
        for (int i = 1; i <= 5; ++i) {
            std::snprintf(sites->sites[i].site_name16, sizeof sites->sites[i].site_name16, "SITE%d", i);
            std::snprintf(sites->sites[i].site_name3, sizeof sites->sites[i].site_name3, "S%02d", i);
        }
        std::strcpy(sites->sites[0].site_name16, "HOME");
        // ModifyPerFieldWord reads this event flag after a MODIFY REQUEST, so it has to start
        // cleared.
        mvl_clref(NALO_EVENT_CLUSTER | 7);
        write_config("ABC", make_config(PROD_PPI, "ABC"));
        write_config("XYZ", make_config(PROD_PPI, "XYZ"));
    }
    // The type's short name follows ".PCO" directly, so the file name holds both the product name
    // and its type. A configuration written with another type would land in a different file.
    void write_config(const std::string& name, const product_configuration& c) {
        write_menu_file(name + ".PCO" + prod_type_short_name(c.product_type),
                        std::string(reinterpret_cast<const char*>(&c), CONFIG));
    }
    unsigned char* schedule() { return share_product_schedule(); }
    // Inserts an entry without going through the ADD command or a file. The lock is held around
    // psc_insert as the handler's own list work would need it, and a failed EXPECT does not
    // return, so the unlock still runs.
    void schedule_entry(const product_configuration& c, std::uint32_t site) {
        lock_sem(PROD_SCHED_SEM);
        EXPECT_EQ(psc_insert(&c, site, nullptr), STATUS_OK);
        unlock_sem(PROD_SCHED_SEM);
    }
    // Collects pointers into the shared schedule, in list order. They are the entries themselves
    // and not copies, so writing through one changes what the next command sees. Returning true
    // from the callback carries the walk on.
    std::vector<unsigned char*> entries() {
        std::vector<unsigned char*> out;
        psc_walk_entries(schedule(), psc_layout::ENTRIES, [&](unsigned char* e) {
            out.push_back(e);
            return true;
        });
        return out;
    }
    // Reads the name at offset 62 and the site number at offset 320. The result keeps list order,
    // so the ascending vectors in the tests also check placement: site 2 is added first, yet the
    // list later reads 0, 1, 2, 3, 4, 5.
    std::vector<std::uint32_t> sites_of(const char* name) {
        std::vector<std::uint32_t> out;
        for (unsigned char* e : entries())
            if (std::memcmp(e + 62, name, std::strlen(name)) == 0) out.push_back(at<std::uint32_t>(e, 320));
        return out;
    }
    // Only as many characters as the given name has are compared, so "AB" would match ABC as well.
    // The names looked up here do not begin with one another. Null means there is no such entry.
    unsigned char* entry_at(const char* name, std::uint32_t site) {
        for (unsigned char* e : entries())
            if (std::memcmp(e + 62, name, std::strlen(name)) == 0 && at<std::uint32_t>(e, 320) == site) return e;
        return nullptr;
    }
    // Marks an entry as running by adding one bit to the flag word at 86, leaving its other bits
    // as they were. The ASSERT leaves only this helper; the calling test goes on.
    void set_running(const char* name, std::uint32_t site) {
        unsigned char* e = entry_at(name, site);
        ASSERT_NE(e, nullptr);
        set<std::uint16_t>(e, 86, at<std::uint16_t>(e, 86) | PSC_FLAG_ACTIVE);
    }
    // Routes one packet and returns its answer. The pointer refers to the list of sent packets,
    // which the next call clears, so a payload has to be read or copied before another packet is
    // asked.
    const sent_packet* ask(const std::string& text, const void* payload = nullptr, int length = 0) {
        clear_sent();
        route(text, "R", payload, length);
        EXPECT_EQ(sent().size(), 1u) << text << ": every packet is answered once";
        EXPECT_FALSE(lock_taken(PROD_SCHED_SEM)) << text;
        EXPECT_FALSE(lock_taken(AMS_SEM)) << text;
        return sent().empty() ? nullptr : &sent()[0];
    }
    // For tests that need only the answer's text. A missing answer becomes "(none)", which fails
    // the comparison readably where a null pointer would crash.
    std::string answer(const std::string& text, const void* payload = nullptr, int length = 0) {
        const auto* p = ask(text, payload, length);
        return p ? p->text : std::string("(none)");
    }
    std::string answer(const std::string& text, const std::vector<unsigned char>& p) {
        return answer(text, p.data(), static_cast<int>(p.size()));
    }
    // Answers end with the server's version word: reply("R ERROR") is "R ERROR", a blank and that
    // word.
    std::string reply(const std::string& head) { return head + " " + server_version_word(); }
};

TEST_F(Psc, AddSelectorsAndRefusals) {
    // Polling uses up the changes counted so far. Without it the poll after ADD could report a
    // change that was made before the command.
    poll_change_counters(CHANGE_PRODUCT_SCHEDULE);
    // The name is sent in lower case while the file and the scheduled entry are ABC, so the
    // command has to fold the case.
    request one(PROD_PPI, "abc", 2);
    EXPECT_EQ(answer("PSC ADD", &one.r, 100), reply("R"));
    EXPECT_EQ(sites_of("ABC"), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(poll_change_counters(CHANGE_PRODUCT_SCHEDULE), CHANGE_PRODUCT_SCHEDULE);

    // All named sites: 0 to 5; site 2 is there already and is refused, the
    // others stay.
    request all(PROD_PPI, "ABC", 0xFFFFFFFF);
    EXPECT_EQ(answer("PSC ADD", &all.r, 100), reply("R ERROR"));
    EXPECT_EQ(sites_of("ABC"), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));

    // This selector takes its sites from the schedule's own mask. No mask has been set yet, hence
    // NO_SITES; after SETSITE the very same request finds sites.
    request none(PROD_PPI, "XYZ", 0xFFFFFFFC);
    EXPECT_EQ(answer("PSC ADD", &none.r, 100), reply("R NO_SITES"));
    request any(PROD_PPI, "XYZ", 0xFFFFFFFE);
    EXPECT_EQ(answer("PSC ADD", &any.r, 100), reply("R NO_SITES"));
    const std::uint32_t mask[4] = {(1u << 3) | (1u << 9), 0, 0, 0};  // site 9 has no name
    EXPECT_EQ(answer("PSC SETSITE", mask, 16), reply("R"));
    // The mask names sites 3 and 9. Site 3 is added and stays, while the nameless site 9 turns the
    // answer into ERROR: a failure part of the way does not undo what was done.
    EXPECT_EQ(answer("PSC ADD", &none.r, 100), reply("R ERROR"));
    EXPECT_EQ(sites_of("XYZ"), (std::vector<std::uint32_t>{3}));

    request bad_set(PROD_PPI, "XYZ", 0xFFFFFFFD);
    EXPECT_EQ(answer("PSC ADD", &bad_set.r, 100), reply("R SITE"));
    request no_file(PROD_PPI, "NOPE", 1);
    EXPECT_EQ(answer("PSC ADD", &no_file.r, 100), reply("R ERROR"));
    // A slash is refused as SYNTAX, not as the ERROR a missing file gets, although ABC does have a
    // configuration.
    request slash(PROD_PPI, "../ABC", 1);
    EXPECT_EQ(answer("PSC ADD", &slash.r, 100), reply("R SYNTAX"));
    request far(PROD_PPI, "XYZ", 500);
    EXPECT_EQ(answer("PSC ADD", &far.r, 100), reply("R ERROR"));
    EXPECT_EQ(answer("PSC ADD", &one.r, 99), reply("R SIZE"));
    // Seven is the six ABC entries for sites 0 to 5 plus the single XYZ entry for site 3.
    EXPECT_EQ(entries().size(), 7u) << "refusals change nothing";
}

TEST_F(Psc, ChangeMakesTheSitesEqualTheMask) {
    for (std::uint32_t s : {1, 2, 3}) schedule_entry(make_config(PROD_PPI, "ABC"), s);
    set_running("ABC", 2);
    request r(PROD_PPI, "ABC", 0);
    // Against the entries 1, 2 and 3, the mask {1, 4} keeps 1, adds 4 from ABC's file and drops 3.
    // Site 2 is not in the mask either, but it is running and stays. The answer is still a plain
    // R, unlike REMOVE, which reports RUNNING.
    r.mask({1, 4});
    EXPECT_EQ(answer("PSC CHANGE", &r.r, 100), reply("R"));
    EXPECT_EQ(sites_of("ABC"), (std::vector<std::uint32_t>{1, 2, 4})) << "the running entry stays";

    // An empty mask is a valid request: it clears sites 1 and 4 and again leaves the running one.
    r.mask({});
    EXPECT_EQ(answer("PSC CHANGE", &r.r, 100), reply("R"));
    EXPECT_EQ(sites_of("ABC"), (std::vector<std::uint32_t>{2}));
    r.mask({9});
    EXPECT_EQ(answer("PSC CHANGE", &r.r, 100), reply("R ERROR")) << "site 9 has no name";
    EXPECT_EQ(answer("PSC CHANGE", &r.r, 4), reply("R SIZE"));
}

TEST_F(Psc, ModifyPerFieldWord) {
    for (std::uint32_t s : {1, 2, 3}) schedule_entry(make_config(PROD_PPI, "ABC"), s);
    schedule_entry(make_config(PROD_PPI, "XYZ"), 1);
    set_running("ABC", 3);

    request one(PROD_PPI, "ABC", 1);
    // All three values travel in the same item, and the word after MODIFY picks the one to apply:
    // REQUEST writes offset 14, SKIP offset 16 and TIME offset 44. The later commands reuse this
    // item unchanged.
    one.r.request_code = 2;
    one.r.skip = 600;
    one.r.run_time = ymd_record{2026, 7, 1, 3600, 0};
    EXPECT_EQ(answer("PSC MODIFY REQUEST", &one.r, 100), reply("R"));
    EXPECT_EQ(at<std::uint16_t>(entry_at("ABC", 1), 14), 2u);
    EXPECT_EQ(at<std::uint16_t>(entry_at("ABC", 2), 14), 0u) << "one site changes one entry";
    EXPECT_EQ(mvl_readef(NALO_EVENT_CLUSTER | 7), 1);

    request any = one;
    // With the any-site selector the command changes sites 1 and 2 and passes over the running
    // site 3. RUNNING therefore means that something was skipped, not that nothing was changed.
    any.r.selector = PSC_ANY_SITE;
    EXPECT_EQ(answer("PSC MODIFY SKIP", &any.r, 100), reply("R RUNNING"));
    EXPECT_EQ(at<std::int32_t>(entry_at("ABC", 1), 16), 600);
    EXPECT_EQ(at<std::int32_t>(entry_at("ABC", 2), 16), 600);
    EXPECT_NE(at<std::int32_t>(entry_at("ABC", 3), 16), 600) << "running: left";
    EXPECT_EQ(answer("PSC MODIFY REQUEST", &any.r, 100), reply("R"));
    EXPECT_EQ(at<std::uint16_t>(entry_at("ABC", 3), 14), 2u) << "the request code changes while running";

    EXPECT_EQ(answer("PSC MODIFY TIME", &one.r, 100), reply("R"));
    const ymds_time t = at<ymds_time>(entry_at("ABC", 1), 44);
    EXPECT_EQ(t.iyear, 2026);
    EXPECT_EQ(t.imon, 7);
    EXPECT_EQ(t.isec, 3600u);
    // An entry holds the time twice, at offsets 32 and 44, and MODIFY TIME has to keep the two
    // equal.
    EXPECT_EQ(std::memcmp(entry_at("ABC", 1) + 32, entry_at("ABC", 1) + 44, sizeof(ymds_time)), 0);

    // Site 5 has no ABC entry. The failing item is put first on purpose, since only then can it
    // hold up the one behind it.
    request missing(PROD_PPI, "ABC", 5);
    EXPECT_EQ(answer("PSC MODIFY SKIP", items({missing, one})), reply("R MISSING"))
        << "a failing item does not stop the next";
    // The type is part of an entry's identity: ABC is scheduled as PPI, so asking for it as RHI
    // finds nothing even with any site allowed.
    request other_type(PROD_RHI, "ABC", PSC_ANY_SITE);
    EXPECT_EQ(answer("PSC MODIFY SKIP", &other_type.r, 100), reply("R MISSING"));

    // MODIFY_ALL does not select by type, name or site. This item has type 0 and an empty name,
    // and its skip of 77 still reaches both XYZ and ABC.
    request all_items(0, "", 0);
    all_items.r.skip = 77;
    EXPECT_EQ(answer("PSC MODIFY_ALL SKIP", &all_items.r, 100), reply("R RUNNING"));
    EXPECT_EQ(at<std::int32_t>(entry_at("XYZ", 1), 16), 77);
    EXPECT_EQ(at<std::int32_t>(entry_at("ABC", 2), 16), 77);
    // Clears the running flag, so that no entry is skipped any more and the next MODIFY_ALL can
    // answer a plain R.
    set<std::uint16_t>(entry_at("ABC", 3), 86, 0);
    EXPECT_EQ(answer("PSC MODIFY_ALL SKIP", &missing.r, 100), reply("R")) << "no MISSING for MODIFY_ALL";

    EXPECT_EQ(answer("PSC MODIFY", &one.r, 100), reply("R SYNTAX"));
    EXPECT_EQ(answer("PSC MODIFY_ALL BOGUS", &one.r, 100), reply("R SYNTAX"));
    EXPECT_EQ(answer("PSC MODIFY SKIP", &one.r, 0), reply("R SIZE"));
    // The buffer holds 200 bytes but only 150 are sent, one item and a half. A payload has to be a
    // whole number of items, and at least one.
    std::vector<unsigned char> half = items({one, one});
    EXPECT_EQ(answer("PSC MODIFY SKIP", half.data(), 150), reply("R SIZE"));
}

TEST_F(Psc, RemoveKeepsRunningEntries) {
    for (std::uint32_t s : {1, 2, 3}) schedule_entry(make_config(PROD_PPI, "ABC"), s);
    schedule_entry(make_config(PROD_PPI, "XYZ"), 1);
    set_running("ABC", 2);
    // Sites 1 and 3 go, site 2 stays because it is running, and XYZ is untouched because the name
    // does not match.
    request any(PROD_PPI, "ABC", PSC_ANY_SITE);
    EXPECT_EQ(answer("PSC REMOVE", &any.r, 100), reply("R RUNNING"));
    EXPECT_EQ(sites_of("ABC"), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(sites_of("XYZ"), (std::vector<std::uint32_t>{1}));
    request gone(PROD_PPI, "XYZ", 4);
    request xyz(PROD_PPI, "XYZ", 1);
    // The item for site 4 finds no entry, yet the next one still removes site 1. The word here is
    // MISSED, where MODIFY answers MISSING.
    EXPECT_EQ(answer("PSC REMOVE", items({gone, xyz})), reply("R MISSED"));
    EXPECT_TRUE(sites_of("XYZ").empty());
    EXPECT_EQ(answer("PSC REMOVE", &any.r, 10), reply("R SIZE"));
}

TEST_F(Psc, CheckAndGetSites) {
    request q(PROD_PPI, "abc", 0);
    // Sends a new CHECK at each call and returns the state word. The value -1 marks an answer that
    // is absent or whose payload is not four bytes.
    const auto state = [&] {
        const auto* p = ask("PSC CHECK", &q.r, 100);
        return p && p->payload.size() == 4 ? at<std::int32_t>(p->payload.data(), 0) : -1;
    };
    EXPECT_EQ(state(), PSC_STATE_NONE);
    std::strcpy(reinterpret_cast<site_setup*>(share_site_table())->sites[70].site_name16, "FAR");
    schedule_entry(make_config(PROD_PPI, "ABC"), 3);
    schedule_entry(make_config(PROD_PPI, "ABC"), 70);
    EXPECT_EQ(state(), PSC_STATE_SCHEDULED);
    // CHECK gives one state for all of the product's sites, and the strongest wins. One request
    // code on site 3 lifts it to REQUESTED, and a running site 70 then lifts it to RUNNING
    // although site 3 is still requested.
    set<std::uint16_t>(entry_at("ABC", 3), 14, 1);
    EXPECT_EQ(state(), PSC_STATE_REQUESTED);
    set_running("ABC", 70);
    EXPECT_EQ(state(), PSC_STATE_RUNNING);
    EXPECT_EQ(answer("PSC CHECK", &q.r, 96), reply("R SIZE"));
    EXPECT_TRUE(sent()[0].payload.empty());

    const auto* p = ask("PSC GET_SITES", &q.r, 100);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->payload.size(), 16u);
    // Site 3 is bit 3 of word 0. Site 70 falls into word 2, at byte 8, as bit 70 - 64 = 6, which
    // shows that the mask reaches beyond its first word.
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 0), 1u << 3);
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 8), 1u << (70 - 64));
    EXPECT_EQ(answer("PSC GET_SITES", &q.r, 0), reply("R SIZE"));
}

TEST_F(Psc, UpdateSelectorsAndTheMergedView) {
    for (std::uint32_t s : {1, 2, 3}) schedule_entry(make_config(PROD_PPI, "ABC"), s);
    schedule_entry(make_config(PROD_PPI, "XYZ"), 2);
    // Offset 150 holds the run count. The values 3, 4 and 5 differ so that their sum of 12 in the
    // merged record cannot be mistaken for a single entry's count.
    for (auto [site, runs] : {std::pair{1u, 3}, {2u, 4}, {3u, 5}}) set<std::uint16_t>(entry_at("ABC", site), 150, runs);
    // The entry of site 2 has the latest run time: the merged record shows it.
    ymds_time later = at<ymds_time>(entry_at("ABC", 2), 44);
    later.iyear = static_cast<std::uint16_t>(later.iyear + 1);
    set<ymds_time>(entry_at("ABC", 2), 44, later);
    std::memcpy(schedule() + psc_layout::NAME, "DAY         ", 12);
    const std::uint32_t mask[4] = {1u << 3, 0, 0, 0};
    std::memcpy(schedule() + psc_layout::SITE_MASK, mask, 16);

    // Returns a copy of the payload, since the next ask clears the packet it came from. UPDATE
    // takes an item of 92 bytes; the 100 bytes the other commands use are refused with SIZE at the
    // end of this test.
    const auto update = [&](std::uint32_t selector) {
        request q(0, "", selector);
        const auto* p = ask("PSC UPDATE", &q.r, 92);
        return p ? p->payload : std::vector<unsigned char>{};
    };
    auto p = update(PSC_ANY_SITE);
    // The answer is a 48-byte header and one record of 100 bytes per line. Any site merges ABC's
    // three entries into one record, so with XYZ there are two.
    ASSERT_EQ(p.size(), 48u + 2 * 100);
    // The header opens with the most records an answer can hold, then the entries walked (three
    // ABC and one XYZ), then the records that follow.
    EXPECT_EQ(at<std::uint32_t>(p.data(), 0), 1198u);
    EXPECT_EQ(at<std::uint32_t>(p.data(), 4), 4u);
    EXPECT_EQ(at<std::uint32_t>(p.data(), 8), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 12)), "DAY");
    EXPECT_EQ(at<std::uint32_t>(p.data(), 28), 1u << 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 48 + 4)), "ABC");
    EXPECT_EQ(at<std::uint32_t>(p.data(), 48 + 76), 12u) << "run counts summed";
    EXPECT_EQ(at<std::uint32_t>(p.data(), 48 + 80), 2u) << "the latest run time's entry";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 48 + 20)), "VOL_A");
    // The type text fills at most 8 bytes and may lack a terminator, so exactly 8 are taken and
    // c_str() then cuts at the first null.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 48 + 36), 8).c_str(),
              std::string(type_short_name(2)));

    // A running entry wins over a later run time.
    set_running("ABC", 3);
    p = update(PSC_ANY_SITE);
    ASSERT_EQ(p.size(), 48u + 2 * 100);
    EXPECT_EQ(at<std::uint32_t>(p.data(), 48 + 80), 3u);
    EXPECT_EQ(at<std::uint32_t>(p.data(), 48 + 72), 4u);

    // Site 2 has an ABC and an XYZ entry, and site 9 has none. 0xFFFFFFFC follows the schedule's
    // mask, which names only site 3, so ABC alone is left. 0x10000 lists the four entries singly,
    // without merging.
    EXPECT_EQ(update(2).size(), 48u + 2 * 100);
    EXPECT_EQ(update(9).size(), 48u);
    EXPECT_EQ(update(0xFFFFFFFC).size(), 48u + 1 * 100);
    EXPECT_EQ(update(0x10000).size(), 48u + 4 * 100);
    // Flag 8 entries are always listed and never merged into; timed ones never.
    set<std::uint16_t>(entry_at("XYZ", 2), 86, PSC_FLAG_KEEP);
    set<std::uint32_t>(entry_at("ABC", 1), 336, 1);
    // Site 9 matches no entry, so the one record here is the XYZ entry that was just given the
    // keep flag.
    EXPECT_EQ(update(9).size(), 48u + 100);
    EXPECT_EQ(update(0x10000).size(), 48u + 3 * 100);
    request q(0, "", 0);
    EXPECT_EQ(answer("PSC UPDATE", &q.r, 100), reply("R SIZE"));
    EXPECT_TRUE(sent()[0].payload.empty());
}

TEST_F(Psc, UpdateTextsByType) {
    auto rain1 = make_config(PROD_RAIN1, "R1");
    std::memcpy(reinterpret_cast<unsigned char*>(&rain1) + 164 + 12, "RAINTASK    ", 12);
    // The part that belongs to the type begins at offset 164. For RAIN1 the name is 12 bytes into
    // it, and the bit 0x20 in the word at 8 has to come out as "SRI". Data type 2 and VOL_A from
    // make_config must not show.
    set<std::uint16_t>(&rain1, 164 + 8, 0x20);
    auto ndop = make_config(PROD_NDOP, "N1");
    std::memcpy(reinterpret_cast<unsigned char*>(&ndop) + 164, "DOPNAME     ", 12);
    reinterpret_cast<unsigned char*>(&ndop)[164 + 15] = 1;
    auto comp = make_config(PROD_COMP, "C1");
    reinterpret_cast<unsigned char*>(&comp)[164] = PROD_PPI;
    std::memcpy(reinterpret_cast<unsigned char*>(&comp) + 164 + 4, "COMPTEXT", 8);
    for (const auto* c : {&rain1, &ndop, &comp}) {
        lock_sem(PROD_SCHED_SEM);
        // Straight into the list: the per-type checks of a file read would
        // rewrite these parts.
        EXPECT_EQ(psc_insert(c, 1, nullptr), STATUS_OK);
        unlock_sem(PROD_SCHED_SEM);
    }
    request q(0, "", 0x10000);
    const auto* p = ask("PSC UPDATE", &q.r, 92);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->payload.size(), 48u + 3 * 100);
    // Keyed by product name, so the check does not depend on the order in which UPDATE lists the
    // three.
    std::map<std::string, std::pair<std::string, std::string>> got;
    for (int i = 0; i < 3; ++i) {
        const char* r = reinterpret_cast<const char*>(p->payload.data() + 48 + 100 * i);
        got[r + 4] = {std::string(r + 20), std::string(r + 36, strnlen(r + 36, 8))};
    }
    EXPECT_EQ(got["R1"], (std::pair<std::string, std::string>{"RAINTASK", "SRI"}));
    EXPECT_EQ(got["N1"], (std::pair<std::string, std::string>{"DOPNAME", "Vc"}));
    EXPECT_EQ(got["C1"], (std::pair<std::string, std::string>{"COMPTEXT", "PPI"}));
}

TEST_F(Psc, UpdateCapsAtOneAnswer) {
    // 300 names at 4 sites each make 1200 entries, two more than one answer can list.
    for (int n = 0; n < 300; ++n) {
        char name[13];
        std::snprintf(name, sizeof name, "N%03d", n);
        const auto c = make_config(PROD_PPI, name);
        lock_sem(PROD_SCHED_SEM);
        for (std::uint32_t s = 1; s <= 4; ++s) ASSERT_EQ(psc_insert(&c, s, nullptr), STATUS_OK);
        unlock_sem(PROD_SCHED_SEM);
    }
    request q(0, "", 0x10000);
    const auto* p = ask("PSC UPDATE", &q.r, 92);
    ASSERT_NE(p, nullptr);
    // 48 + 1198 * 100 = 119848 bytes, the full size of an answer.
    ASSERT_EQ(p->payload.size(), 119848u);
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 4), 1198u) << "the walk stops where listing stops";
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 8), 1198u);
}

TEST_F(Psc, ACyclicListNeverSpins) {
    for (std::uint32_t s : {1, 2}) schedule_entry(make_config(PROD_PPI, "ABC"), s);
    // The list is an array of 32-bit words. Word 0 holds the index of the first node, and a node
    // takes four words, of which the third is the index of the next; 0 ends the list.
    auto* list = reinterpret_cast<std::uint32_t*>(schedule() + psc_layout::LIST);
    const std::uint32_t head = list[0];
    list[4 * list[4 * head + 2] + 2] = head;  // the last node leads back to the first
    request q(0, "", 0x10000);
    const auto* p = ask("PSC UPDATE", &q.r, 92);
    ASSERT_NE(p, nullptr);
    // Only two entries exist, but the walk passes them again and again until the limit of 1198
    // stops it.
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 4), 1198u);
    request any(PROD_PPI, "ABC", PSC_ANY_SITE);
    EXPECT_EQ(answer("PSC MODIFY SKIP", &any.r, 100), reply("R"));
    const auto* check = ask("PSC CHECK", &any.r, 100);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(at<std::int32_t>(check->payload.data(), 0), PSC_STATE_SCHEDULED);
    EXPECT_EQ(ask("PSC GET_SITES", &any.r, 100)->payload.size(), 16u);
    EXPECT_EQ(answer("PSC MODIFY_ALL SKIP", &any.r, 100), reply("R"));
    // Puts the end marker back, so that whatever walks the list after this test finds an ordinary
    // one.
    list[4 * list[4 * head + 2] + 2] = 0;
}

TEST_F(Psc, FilesLoadAndSiteMask) {
    write_menu_file("OLD.PSC", "x");
    write_menu_file("CUR.PSC", "x");
    // Makes CUR the loaded schedule, which is why its file may not be deleted. The name field is
    // blank-padded to 12 characters.
    std::memcpy(schedule() + psc_layout::NAME, "CUR         ", 12);
    struct Case {
        const char* text;
        const char* answer;
    };
    // The rows run in order against the same directory. Names are folded to upper case ("default",
    // "old"), but command words are not: "PSC add" is a syntax error. NONE has no file and gives
    // ERROR.
    const Case cases[] = {
        {"PSC DELETE", "R SYNTAX"},         {"PSC DELETE DEFAULT", "R DEFAULT"},
        {"PSC DELETE default", "R DEFAULT"}, {"PSC DELETE CUR", "R CURRENT"},
        {"PSC DELETE a/b", "R SYNTAX"},      {"PSC DELETE NONE", "R ERROR"},
        {"PSC DELETE old", "R"},            {"PSC SAVE", "R SYNTAX"},
        {"PSC SAVE x/y", "R SYNTAX"},        {"PSC LOAD", "R SYNTAX"},
        {"PSC LOAD ../X", "R SYNTAX"},       {"PSC", "R SYNTAX"},
        {"PSC add", "R SYNTAX"},            {"PSC BOGUS", "R SYNTAX"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.text), reply(c.answer)) << c.text;
    struct stat st;
    EXPECT_NE(::stat((menu_dir + "OLD.PSC").c_str(), &st), 0);
    EXPECT_EQ(::stat((menu_dir + "CUR.PSC").c_str(), &st), 0);

    schedule_entry(make_config(PROD_PPI, "ABC"), 1);
    EXPECT_EQ(answer("PSC SAVE mine"), reply("R"));
    EXPECT_EQ(::stat((menu_dir + "MINE.PSC").c_str(), &st), 0);
    const auto* list = ask("PSC LIST");
    ASSERT_NE(list, nullptr);
    // LIST writes a blank before each name and leaves off the extension. OLD is gone by now, and
    // the .PCO files do not appear.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list->payload.data())), " CUR MINE");

    // The request field holds 19 characters: the name reaches the loading
    // process whole, or cut to 19.
    const auto requested = [] {
        const char* p = reinterpret_cast<const char*>(share_ams() + ams_layout::PRODUCT_SCHEDULE_NAME);
        return std::string(p, strnlen(p, ams_layout::NAME_SIZE));
    };
    // The three names have 16, 19 and 20 characters. The first two arrive whole and the third
    // loses its last character.
    EXPECT_EQ(answer("PSC LOAD nightly_schedule"), reply("R"));
    EXPECT_EQ(requested(), "NIGHTLY_SCHEDULE");
    EXPECT_EQ(answer("PSC LOAD nightly_schedule_12"), reply("R"));
    EXPECT_EQ(requested(), "NIGHTLY_SCHEDULE_12");
    EXPECT_EQ(answer("PSC LOAD nightly_schedule_123"), reply("R"));
    EXPECT_EQ(requested(), "NIGHTLY_SCHEDULE_12");
    // The escape \177 is the delete character, followed by the letter y. Such a name is refused,
    // and the name requested before it stays in place.
    EXPECT_EQ(answer("PSC LOAD x\177y"), reply("R SYNTAX"));
    EXPECT_EQ(requested(), "NIGHTLY_SCHEDULE_12");

    // A different value in each word shows that all 16 bytes are copied in order; the last one
    // sets the topmost bit, site 127.
    const std::uint32_t mask[4] = {1, 2, 3, 0x80000000};
    EXPECT_EQ(answer("PSC SETSITE", mask, 16), reply("R"));
    EXPECT_EQ(std::memcmp(schedule() + psc_layout::SITE_MASK, mask, 16), 0);
    EXPECT_EQ(answer("PSC SETSITE", mask, 12), reply("R SIZE"));
}

}  // namespace
