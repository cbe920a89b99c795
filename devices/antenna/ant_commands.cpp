// Antenna commands: AntSet's keyword table and setters, the text senders,
// the command records and their collection (see ant_commands.h).
//
// Process-wide state: only the sleep hook. The segment's command records
// are guarded by lock 0x50002; the words the setters write are single
// words written without a lock.
#include "devices/antenna/ant_commands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/antenna/ant_bite.h"
#include "devices/antenna/ant_lib.h"
#include "devices/antenna/ant_locale.h"
#include "devices/antenna/ant_status.h"
#include "services/sem.h"
#include "services/strings.h"
#include "services/timers.h"
#include "services/times.h"

namespace {

// Sleeps in steps of at most 1000 s because mvl_microSleep is given an int: 2,500,000,000 us
// becomes two steps of 1,000,000,000 and one of 500,000,000. Zero or a negative time returns at
// once.
void real_sleep(std::int64_t us) {
    while (us > 0) {
        const std::int64_t step = std::min<std::int64_t>(us, 1000000000);
        mvl_microSleep(static_cast<int>(step));
        us -= step;
    }
}
ant_detail::sleep_fn g_sleep = real_sleep;

// Null while this process has no segment, so the public entry points test it before they use the
// result.
AntCluster* seg() { return ant_detail::segment(); }

// Counts one change for whoever watches command_count. The addition is atomic because several
// processes raise the same word and a plain increment could lose one. AntSet raises it after each
// accepted command; setters that sleep also raise it themselves, before the sleep.
void raise_commands(AntCluster* c) {
    std::atomic_ref<std::uint32_t>(c->command_count).fetch_add(1, std::memory_order_relaxed);
}

// One word holds the requested state of all controls, so a single bit is changed by an atomic
// read-modify-write. A plain load and store could undo a bit that another process changes at the
// same moment.
void set_control(AntCluster* c, std::uint32_t bit, bool on) {
    std::atomic_ref<std::uint32_t> ref(c->controls);
    if (on)
        ref.fetch_or(bit);
    else
        ref.fetch_and(~bit);
}

// A parsed command: the arguments after the keyword.
struct args {
    // The tokens point into AntSet's local buffer and are valid only during that call.
    char* tokens[8] = {};
    int count = 0;
    int next = 0;
    // Once set it stays set, and number() then returns 0. A setter may therefore read all its
    // arguments first and test this once, before it changes anything in the segment.
    bool bad = false;

    const char* word() {
        if (next >= count) {
            bad = true;
            return "";
        }
        return tokens[next++];
    }
    // A finite number in front of the token; nan and inf are refused.
    double number() {
        const char* t = word();
        if (bad) return 0;
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(t, &end);
        // Text after the number is ignored, so "12abc" reads as 12, while a token with no leading
        // number is refused. A value too large for a double, such as 1e999, comes back infinite
        // and is refused too.
        if (end == t || !std::isfinite(v)) {
            bad = true;
            return 0;
        }
        return v;
    }
    // Truncated toward zero, saturated to the 64-bit range first.
    std::int64_t integer() {
        // "2.9" gives 2 and "-2.9" gives -2. The upper bound below rounds to 2^63 as a double, so
        // the test catches every value whose cast to 64 bits would be undefined. A bad argument
        // yields 0 with bad set.
        const double v = std::trunc(number());
        if (v >= 9223372036854775807.0) return INT64_MAX;
        if (v <= -9223372036854775808.0) return INT64_MIN;
        return static_cast<std::int64_t>(v);
    }
    // Keeps the low 8 bits, so 256 reads as 0 (off) and -1 as 255 (on).
    std::uint8_t flag() { return static_cast<std::uint8_t>(static_cast<std::uint64_t>(integer())); }
    // Keeps the low 16 bits: 65537 gives 1.
    std::uint16_t word16() { return static_cast<std::uint16_t>(static_cast<std::uint64_t>(integer())); }
    // Keeps the low 32 bits as a signed number: 4294967295 gives -1.
    std::int32_t int32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(integer()))); }
};

// Rounds to the nearest millisecond, halves upward: 0.0625 s is 62.5 ms and gives 63, -0.0625 s
// gives -62. Setup times held as float are rarely exact in decimal, and plain truncation could
// lose a millisecond.
std::int64_t round_ms(double seconds) { return static_cast<std::int64_t>(std::floor(seconds * 1000.0 + 0.5)); }

// The limit is a magnitude for both directions: with 20, a request of 35 gives 20 and -35 gives
// -20. A limit of 0 holds the axis at zero velocity.
float clamp_velocity(double v, float limit) {
    float r = std::min(limit, static_cast<float>(v));
    if (v < -limit) r = -limit;
    return r;
}

// The elevation command outside the allowed arc snaps to the nearer limit:
// the middle of the forbidden arc (clockwise from the maximum to the
// minimum) decides which.
bam16 limit_elevation(const ant_manual_setup& s, bam16 angle) {
    if (s.bElevationFull) return angle;
    const bam16 lo = static_cast<bam16>(s.ielmin), hi = s.ielmax;
    if (bam16_between(lo, angle, hi)) return angle;
    // The casts wrap the arc at 65536, so it is right across zero. With lo 0 and hi 16384 the
    // forbidden arc is 49152 wide and its middle is 16384 + 24576 = 40960. An angle of 20000 lies
    // before the middle and snaps to hi; 60000 lies after it and snaps to lo.
    const bam16 mid = static_cast<bam16>(hi + static_cast<bam16>(lo - hi) / 2);
    return bam16_between(mid, angle, lo) ? lo : hi;
}

std::int64_t ms_since(const ymds_time& then) {
    ymds_time now;
    current_ymds(&now, 1);
    return ymds_diff_msec(&now, &then);
}

// The axis commands ("AZCMD", "ELCMD").
bool axis(AntCluster* c, args& a, bool elevation) {
    // The sub-command is matched exactly, in capitals. VEL and POS test their number before they
    // store anything, so a bad one leaves both the target and the mode as they were. STOP changes
    // only the mode; the last velocity and position stay in the segment.
    const char* sub = a.word();
    if (a.bad) return false;
    std::uint16_t* mode = elevation ? &c->el_mode : &c->az_mode;
    if (std::strcmp(sub, "VEL") == 0) {
        const double v = a.number();
        if (a.bad) return false;
        (elevation ? c->el_velocity : c->az_velocity) =
            clamp_velocity(v, elevation ? c->setup.felvelmax : c->setup.fazvelmax);
        *mode = 1;
    } else if (std::strcmp(sub, "POS") == 0) {
        const double deg = a.number();
        if (a.bad) return false;
        const bam16 angle = static_cast<bam16>(deg_to_bam16(deg));
        if (elevation)
            c->el_position = limit_elevation(c->setup, angle);
        else
            c->az_position = angle;
        *mode = 2;
    } else if (std::strcmp(sub, "STOP") == 0) {
        *mode = 0;
    } else {
        return false;
    }
    return true;
}

// Switches radiate off and on again when it is offered, requested and reportable, yet the antenna
// has not reported it for more than ms since the last switch-on. The off time p comes from the
// setup in seconds: 0.5 gives 500 ms. The caller is blocked for that time.
void radiate_toggle(AntCluster* c, std::int64_t ms) {
    if (!(c->control_mask & ANT_CONT_RADIATE)) return;
    const std::int64_t p = static_cast<std::int64_t>(c->setup.fRadiateTogglePeriod * 1000.0);
    if (p > 0 && c->setup.itoggle_time >= 1 && (c->status_mask & ANT_STATUS_RADIATE) &&
        (c->controls & ANT_CONT_RADIATE) && !(c->status & ANT_STATUS_RADIATE) && ms_since(c->radiate_on) > ms) {
        if (c->toggle_running) {
            // A run of toggles is limited to itoggle_time seconds from its first one; with 30,
            // nothing is switched once 30000 ms have passed. toggle_running stays set here, so
            // further calls keep returning until one finds a condition above no longer met.
            if (ms_since(c->toggle_start) >= static_cast<std::int64_t>(c->setup.itoggle_time) * 1000) return;
        } else {
            c->toggle_running = 1;
            current_ymds(&c->toggle_start, 1);
        }
        set_control(c, ANT_CONT_RADIATE, false);
        // AntSet raises the count only after the setter returns, so the off state has to be
        // counted here, before the sleep. The switch back on is counted by AntSet.
        raise_commands(c);
        ant_detail::command_sleep_ms(p);
        set_control(c, ANT_CONT_RADIATE, true);
        // The new switch-on time restarts the ms wait of the next toggle and the wait of WAITRAD.
        current_ymds(&c->radiate_on, 1);
        return;
    }
    // Reached when any condition fails, also when a call comes within ms of the last switch-on. It
    // ends the run, and the next toggle starts a new time limit.
    c->toggle_running = 0;
}

void report_bad(const char* command) { signal_message0(status_with_args(ANT_BAD_ARG, 2, "%s", command)); }

// The position of a name is its case number in apply and the index of its record in
// keyword_commands, which other programs share. Reordering the names would attach commands to the
// wrong setter and record.
constexpr const char* k_keywords[ANT_KEYWORDS] = {
    "AZCMD",   "ELCMD",     "AUTORAD",   "NALOMODE", "NOISEGEN", "NOISETOG", "NSTOUT",   "NSTFLT",
    "RSTMODE", "SERVO",     "RADIATE",   "TOGGLE",   "WAITRAD",  "SIGGENCW", "SIGGENOUT", "SIGGENVAL",
    "TRPOWER", "RESET",     "PWBW",      "POLAR",    "TIME",     "CHAT",     "DQMTMODE", "DQMTRLNQ",
    "DQMTWUSE", "BITEBUTN", "BITESCMD",  "BITEUCMD",
};

// Reads the keyword's arguments and applies them; false for a bad argument
// (then nothing was changed).
bool apply(AntCluster* c, int index, args& a) {
    // The case numbers are positions in k_keywords. Several cases sleep, so the caller of AntSet
    // may be held here for the times in the setup.
    switch (index) {
        case 0: return axis(c, a, false);
        case 1: return axis(c, a, true);
        case 2: case 3: case 4: case 9: case 13: case 16: {
            // Indexed by the keyword's position, with zeros for keywords that are not plain on/off
            // controls: 9 is SERVO, 16 is TRPOWER. Another on/off keyword needs both a case label
            // and its entry here, since with a zero entry set_control would change nothing.
            static constexpr std::uint32_t bits[] = {0, 0, ANT_CONT_AUTORAD, ANT_CONT_NALOMODE, ANT_CONT_NOISEGEN,
                                                     0, 0, 0, 0, ANT_CONT_SERVO, 0, 0, 0, ANT_CONT_SIGGENCW,
                                                     0, 0, ANT_CONT_TRPOWER};
            const std::uint8_t on = a.flag();
            if (a.bad) return false;
            set_control(c, bits[index], on != 0);
            return true;
        }
        case 5: {
            // Seconds to whole milliseconds, truncated: 0.5 gives 500, and anything under 1 ms
            // gives 0 and leaves the generator alone. The on state is counted before the sleep,
            // the off state by AntSet afterwards.
            const std::int64_t t = static_cast<std::int64_t>(c->setup.fnoise_toggle_time * 1000.0);
            if (t > 0) {
                set_control(c, ANT_CONT_NOISEGEN, true);
                raise_commands(c);
                ant_detail::command_sleep_ms(t);
                set_control(c, ANT_CONT_NOISEGEN, false);
            }
            return true;
        }
        case 6: {
            const std::int64_t n = a.integer();
            if (a.bad) return false;
            // Keeps the low 32 bits, so -1 is stored as 4294967295.
            c->nstout = static_cast<std::uint32_t>(static_cast<std::uint64_t>(n));
            return true;
        }
        case 7: {
            const char* name = a.word();
            const std::uint8_t on = a.flag();
            if (a.bad) return false;
            // Without this control on offer the command is still accepted and recorded, but the
            // filter does not change.
            if (c->control_mask & ANT_CONT_NST) {
                for (int i = 0; i < 4; ++i) {
                    // Only the first three characters count, and the loop goes on after a match,
                    // so each of the four sites with that prefix is switched.
                    if (std::strncmp(c->setup.sreport_sites[i], name, 3) != 0) continue;
                    std::atomic_ref<std::uint32_t> bits(c->site_filter);
                    if (on)
                        bits.fetch_or(1u << i);
                    else
                        bits.fetch_and(~(1u << i));
                    // Stamped for every matching site, even when its bit already had the requested
                    // value.
                    c->site_filter_clock[i] = msec_clock(nullptr);
                }
            }
            return true;
        }
        case 8: {
            const char* name = a.word();
            const std::uint8_t wait = a.flag();
            if (a.bad) return false;
            // Milliseconds times 1000, because the sleep hook takes microseconds: a delay of 1.5 s
            // gives 1500000. With the wait flag set the delay is spent twice, once before the mode
            // changes and once after.
            const std::int64_t w = wait ? round_ms(c->setup.freport_mode_delay) * 1000 : 0;
            if (w > 0) g_sleep(w);
            char mode[20] = {};
            std::strncpy(mode, name, sizeof mode - 1);
            // All 20 bytes are copied from a zeroed buffer, so the name is cut to 19 characters,
            // is always terminated and leaves nothing of a longer earlier name behind.
            std::memcpy(c->rst_mode, mode, sizeof mode);
            std::uint32_t found = 0;
            // Starts at 1 because an index of 0 means that no report mode matched. An unknown name
            // is still stored in rst_mode, with index 0.
            for (std::uint32_t i = 1; i <= 7; ++i)
                if (std::strncmp(c->setup.sreport_mode[i], mode, 16) == 0) {
                    found = i;
                    break;
                }
            c->rst_index = found;
            // Counted before the second delay so that the change is visible while this caller
            // waits. AntSet counts again at the end, so a known mode raises the count twice.
            if (found) raise_commands(c);
            if (w > 0) g_sleep(w);
            return true;
        }
        case 10: {
            const std::uint8_t on = a.flag();
            if (a.bad) return false;
            // Switching on when radiate is already requested does nothing. The time in radiate_on
            // therefore stays that of the real switch-on, from which TOGGLE and WAITRAD measure.
            if (!on) {
                set_control(c, ANT_CONT_RADIATE, false);
            } else if (!(c->controls & ANT_CONT_RADIATE)) {
                set_control(c, ANT_CONT_RADIATE, true);
                current_ymds(&c->radiate_on, 1);
            }
            return true;
        }
        case 11: {
            const std::int32_t ms = a.int32();
            if (a.bad) return false;
            radiate_toggle(c, ms);
            return true;
        }
        case 12: {
            const std::int32_t ms = a.int32();
            if (a.bad) return false;
            if ((c->control_mask & ANT_CONT_RADIATE) && (c->controls & ANT_CONT_RADIATE) && ms > 0) {
                // Waits only for what is left since the switch-on, at most 60 s: with ms 5000 and
                // radiate on for 2000 ms it sleeps 3000 ms. When the time has already passed it
                // returns at once.
                const std::int64_t left = std::min<std::int64_t>(ms - ms_since(c->radiate_on), 60000);
                if (left > 0) ant_detail::command_sleep_ms(left);
            }
            return true;
        }
        case 14: {
            const std::uint8_t on = a.flag();
            const std::uint8_t wait = a.flag();
            if (a.bad) return false;
            set_control(c, ANT_CONT_SIGGENOUT, on != 0);
            if (wait) {
                // The new output state must be counted before the settling time starts, or a
                // process that watches the count would learn of it only after the wait.
                raise_commands(c);
                ant_detail::command_sleep_ms(round_ms(c->setup.fsiggen_settle));
            }
            return true;
        }
        case 15: {
            std::int32_t level = a.int32();
            const std::uint8_t wait = a.flag();
            if (a.bad) return false;
            // The upper limit is applied first, then the lower, so isiggen_min wins if the two
            // limits cross.
            level = std::min(level, c->setup.isiggen_max);
            level = std::max(level, c->setup.isiggen_min);
            c->siggen_level = level;
            if (wait) {
                raise_commands(c);
                ant_detail::command_sleep_ms(round_ms(c->setup.fsiggen_settle));
            }
            return true;
        }
        case 17: set_control(c, ANT_CONT_RESET, true); return true;
        case 18: {
            // All three arguments are read before the single test, so a missing last one leaves
            // the mode and both values untouched. Only the two low bits of the mode are kept: 5 is
            // stored as 1.
            const std::int64_t mode = a.integer();
            const double x = a.number();
            const double y = a.number();
            if (a.bad) return false;
            c->pwbw_mode = static_cast<std::uint16_t>(static_cast<std::uint64_t>(mode) & 3);
            c->pwbw_a = static_cast<float>(x);
            c->pwbw_b = static_cast<float>(y);
            return true;
        }
        case 19: {
            const std::uint16_t n = a.word16();
            if (a.bad) return false;
            c->polar = n;
            return true;
        }
        case 20:
            // Without valid antenna time no request is made, yet the command counts as accepted
            // and is recorded.
            if (AntTimeValid()) c->time_request = 1;
            return true;
        case 21: {
            // The byte travels as a decimal number. While the queue refuses it, the loop below
            // retries every 10 ms with no limit on the tries, so the caller is held until there is
            // room.
            const std::uint8_t byte = a.flag();
            if (a.bad) return false;
            while (bfifo_put(ant_fifo(c->chat_out), byte) < 0) ant_detail::command_sleep_ms(10);
            return true;
        }
        case 22: {
            const std::uint16_t n = a.word16();
            if (a.bad) return false;
            c->qmt_mode = n;
            return true;
        }
        case 23: case 24: {
            const std::uint8_t n = a.flag();
            if (a.bad) return false;
            (index == 23 ? c->qmt_rlnq : c->qmt_wuse) = n;
            return true;
        }
        case 25: {
            const std::uint16_t field = a.word16();
            const std::uint16_t value = a.word16();
            if (a.bad) return false;
            // The text has the field first and the value second, the reverse of this call's
            // parameters.
            AntBiteButton(value, field);
            return true;
        }
        case 26: {
            // The letter is sent as its character code, so 'M' arrives as 77; a literal "M" in the
            // text is not a number and is refused.
            const std::uint8_t letter = a.flag();
            if (a.bad) return false;
            AntBiteSystemCommand(letter);
            return true;
        }
        case 27: {
            const std::uint8_t unit = a.flag();
            const std::uint8_t letter = a.flag();
            if (a.bad) return false;
            // The text has the unit first and the letter second, again the reverse of the call.
            AntBiteUnitCommand(letter, unit);
            return true;
        }
        default: return false;
    }
}

// Formats one to three numbers after the keyword and passes the text to AntSet. Count selects how
// many of a, b and c are printed and must match the format. Limit is the longest text allowed and
// must stay at or below 239, since snprintf is given limit + 1 and the buffer has 240 bytes.
void send_text(const char* format, const char* keyword, std::size_t limit, int count, double a, double b,
               double c) {
    char text[240];
    {
        // Keeps the decimal separator a point whatever locale the process uses, as AntSet's parser
        // expects. The inner block ends this scope before AntSet opens its own.
        ant_c_locale scope;
        switch (count) {
            case 1: std::snprintf(text, limit + 1, format, keyword, a); break;
            case 2: std::snprintf(text, limit + 1, format, keyword, a, b); break;
            default: std::snprintf(text, limit + 1, format, keyword, a, b, c); break;
        }
    }
    AntSet(text);
}

void send_words(const char* keyword, const char* word, long value) {
    char text[128];
    std::snprintf(text, sizeof text, "%s %s %ld", keyword, word, value);
    AntSet(text);
}

void send_two(const char* keyword, long first, long second) {
    char text[128];
    std::snprintf(text, sizeof text, "%s %ld %ld", keyword, first, second);
    AntSet(text);
}

}  // namespace

namespace ant_detail {
// Replaces the sleep used by every waiting command in this process. The hook receives
// microseconds; null brings back the real sleep. The previous hook is returned so that the caller
// can restore it.
sleep_fn set_sleep_hook(sleep_fn hook) {
    sleep_fn previous = g_sleep;
    g_sleep = hook ? hook : real_sleep;
    return previous;
}
// Zero or negative times never reach the hook.
void command_sleep_ms(std::int64_t milliseconds) {
    if (milliseconds > 0) g_sleep(milliseconds * 1000);
}
}  // namespace ant_detail

const char* AntKeywordName(int index) { return index >= 0 && index < ANT_KEYWORDS ? k_keywords[index] : nullptr; }

// Parses the text, applies it, then records it for the link processes and raises the count. The
// setters run before the record is written, so a command that sleeps is recorded only after its
// wait.
void AntSet(const char* command) {
    AntCluster* c = seg();
    if (!command || !c) return;
    ant_detail::count_access();
    ant_c_locale scope;
    char buffer[ANT_PARSE_MAX + 1];
    // Works on a copy, since the tokens are taken from a writable buffer and the caller's text is
    // const. strncpy adds no terminator when the text fills the buffer, hence the next line.
    std::strncpy(buffer, command, ANT_PARSE_MAX);
    buffer[ANT_PARSE_MAX] = '\0';
    int offset = 0;
    const char* keyword = next_token(buffer, &offset);
    int index = -1;
    if (keyword)
        for (int i = 0; i < ANT_KEYWORDS; ++i)
            if (std::strcmp(keyword, k_keywords[i]) == 0) index = i;
    if (index < 0) {
        report_bad(command);
        return;
    }
    args a;
    // Arguments beyond the eighth are dropped without an error, as are those a setter does not
    // read.
    while (a.count < 8) {
        char* t = next_token(buffer, &offset);
        if (!t) break;
        a.tokens[a.count++] = t;
    }
    // A refused command is reported but neither recorded nor counted.
    if (!apply(c, index, a)) {
        report_bad(command);
        return;
    }
    // The record takes the caller's original text, not the buffer that was split into tokens, and
    // at most 128 bytes of it.
    const std::size_t length = strnlen(command, ANT_TEXT_MAX);
    // Each keyword has one record, so a newer command replaces an older one that nobody has
    // collected. The consumer bits start at 0, which offers the new text to every consumer again.
    AntRecordCommand(command, static_cast<int>(length), 0, &c->keyword_commands[index]);
    raise_commands(c);
}

// Ten significant digits carry any 32-bit integer unchanged: 4294967295 has exactly ten and is
// printed without an exponent.
void AntSendValue(const char* keyword, double value) { send_text("%s %.10G", keyword, 119, 1, value, 0, 0); }
void AntSendValues2(const char* keyword, double a, double b) { send_text("%s %.10G %.10G", keyword, 119, 2, a, b, 0); }
void AntSendValues3(const char* keyword, double a, double b, double c) {
    send_text("%s %.10G %.10G %.10G", keyword, 239, 3, a, b, c);
}

void AntSetAutoRad(std::uint16_t on) { AntSendValue("AUTORAD", on); }
void AntSetNaloMode(std::uint16_t value) { AntSendValue("NALOMODE", value); }
void AntSetNoiseGen(std::uint16_t on) { AntSendValue("NOISEGEN", on); }
void AntNoiseToggle() { AntSet("NOISETOG"); }
void AntSetNstOut(std::uint32_t value) { AntSendValue("NSTOUT", value); }
void AntSetNstFilter(const char* site, std::uint16_t on) { send_words("NSTFLT", site ? site : "", on); }
void AntSetRstMode(const char* mode, std::uint16_t wait) { send_words("RSTMODE", mode ? mode : "", wait); }
void AntSetServo(std::uint16_t on) { AntSendValue("SERVO", on); }
void AntSetRadiate(std::uint16_t on) { AntSendValue("RADIATE", on); }
void AntSetToggle(std::int32_t milliseconds) { AntSendValue("TOGGLE", milliseconds); }
void AntWaitRadiate(std::int32_t milliseconds) { AntSendValue("WAITRAD", milliseconds); }
void AntSetSiggenCw(std::uint16_t on) { AntSendValue("SIGGENCW", on); }
void AntSetSiggenOut(std::uint16_t on, std::uint8_t wait) { send_two("SIGGENOUT", on, wait); }
void AntSetSiggenValue(std::int32_t level, std::uint16_t wait) { send_two("SIGGENVAL", level, wait); }
void AntSetTrPower(std::uint16_t on) { AntSendValue("TRPOWER", on); }
void AntReset() { AntSet("RESET"); }
void AntSetPwbw(std::uint16_t mode, float first, float second) { AntSendValues3("PWBW", mode, first, second); }
void AntSetPolar(std::uint16_t value) { AntSendValue("POLAR", value); }
void AntRequestTime() { AntSet("TIME"); }
void AntChatSend(std::uint8_t byte) {
    if (ant_detail::client_type() == ANT_CHAT && seg()) AntSendValue("CHAT", byte);
}
void AntSetQmtMode(std::uint16_t value) { AntSendValue("DQMTMODE", value); }
void AntSetQmtRlnq(std::uint16_t value) { AntSendValue("DQMTRLNQ", value); }
void AntSetQmtWuse(std::uint16_t value) { AntSendValue("DQMTWUSE", value); }
// The sub-command is passed as part of the keyword; AntSet splits the finished text into tokens,
// so it arrives in axis as a separate word.
void AntAzVelocity(float v) { AntSendValue("AZCMD VEL", v); }
void AntElVelocity(float v) { AntSendValue("ELCMD VEL", v); }
void AntAzPosition(bam16 angle) { AntSendValue("AZCMD POS", bam16_to_deg(angle)); }
void AntElPosition(bam16 angle) { AntSendValue("ELCMD POS", bam16_to_deg_elev(angle)); }
void AntAzStop() { AntSet("AZCMD STOP"); }
void AntElStop() { AntSet("ELCMD STOP"); }

std::uint32_t AntGetNstOut() {
    if (!seg()) return 0;
    ant_detail::count_access();
    return seg()->nstout;
}

void AntSetChatValue(std::uint32_t value) {
    if (ant_detail::client_type() == ANT_CHAT && seg()) seg()->chat_value = value;
}

// Returns -1 for a process that is not the chat client or has no segment, otherwise whatever the
// queue returns.
int AntChatReceive() {
    if (ant_detail::client_type() != ANT_CHAT || !seg()) return -1;
    return bfifo_get(ant_fifo(seg()->chat_in));
}

void AntRecordCommand(const char* text, int length, std::uint32_t consumers, ant_command_record* record) {
    if (!record) return;
    const int n = std::clamp(length, 0, static_cast<int>(ANT_TEXT_MAX));
    // The lock keeps AntCollectCommands from reading a new length with old text.
    lock_sem(ANT_LOCK_COMMANDS);
    record->client_type = static_cast<std::uint32_t>(ant_detail::client_type());
    record->pid = static_cast<std::int32_t>(getpid());
    record->consumers = consumers;
    record->length = n;
    if (n > 0 && text) std::memcpy(record->text, text, static_cast<std::size_t>(n));
    unlock_sem(ANT_LOCK_COMMANDS);
    // The eight flags are set after the unlock, so that a process woken by one does not run
    // straight into the held lock.
    for (sem_id f = 0; f < 8; ++f) mvl_setef(ANT_FLAG_COMMAND0 + f);
}

// Gathers the waiting command texts into one block, which the caller must release with free. With
// nothing to deliver, or without memory, it returns 0 and leaves *buffer null.
int AntCollectCommands(std::uint32_t consumer, int mode, std::uint8_t** buffer) {
    if (buffer) *buffer = nullptr;
    AntCluster* c = seg();
    if (!c || !buffer) return 0;
    // Covers 17 unframed records (the first and 16 further ones) and one framed record per
    // keyword, all at full length: 17 * 128 + 28 * 131 = 5844 bytes. The copying below has no
    // bounds check of its own and relies on this sum, so a larger record table must be added here.
    constexpr std::size_t worst = 17 * ANT_TEXT_MAX + ANT_KEYWORDS * (ANT_TEXT_MAX + 3);
    // Allocated before the lock is taken and before any record is marked, so a failure loses no
    // command.
    auto* out = static_cast<std::uint8_t*>(std::malloc(worst));
    if (!out) return 0;
    std::size_t total = 0;
    const std::int32_t self = static_cast<std::int32_t>(getpid());
    // Copies one record if the mode wants it and marks it as taken by this consumer. An unknown
    // mode wants nothing.
    auto take = [&](ant_command_record& r, bool framed) {
        // Other programs write the records: the length is bounded here.
        const std::int32_t n = std::clamp<std::int32_t>(r.length, 0, ANT_TEXT_MAX);
        if (n == 0) return;
        bool wanted = false;
        if (mode == ANT_COLLECT_ALL)
            wanted = true;
        else if (mode == ANT_COLLECT_NOT_OWN)
            wanted = !(r.consumers & consumer) && r.pid != self;
        else if (mode == ANT_COLLECT_NOT_RCV0)
            wanted = !(r.consumers & consumer) && r.client_type != ANT_RCV0;
        if (!wanted) return;
        // The mark stops the two selective modes from delivering the same text to this consumer
        // twice. ANT_COLLECT_ALL ignores earlier marks but still sets them.
        r.consumers |= consumer;
        if (framed) {
            // Frame of a keyword command: 0xF2, length, text, 0xFF. "RESET" gives F2 05, its five
            // characters and FF, 8 bytes in all. The length is at most 128 and so fits its byte.
            out[total++] = 0xF2;
            out[total++] = static_cast<std::uint8_t>(n);
        }
        std::memcpy(out + total, r.text, static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
        if (framed) out[total++] = 0xFF;
    };
    // Held over all the tables, because reading a record and marking it must be one step with
    // respect to AntRecordCommand. Otherwise the mark could land on a newer text that was not
    // copied.
    lock_sem(ANT_LOCK_COMMANDS);
    take(c->first_command, false);
    for (ant_command_record& r : c->further_commands) take(r, false);
    for (ant_command_record& r : c->keyword_commands) take(r, true);
    unlock_sem(ANT_LOCK_COMMANDS);
    if (total == 0) {
        std::free(out);
        return 0;
    }
    *buffer = out;
    return static_cast<int>(total);
}
