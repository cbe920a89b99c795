// Reading and writing large setup texts. The structure has the shape of the
// product output sends list (400 entries of 200 devices: about 400,000
// element names), so the cost of finding a batch's lines among that many
// names shows: a batch costs one search per member plus the elements of the
// members it names, not one search per element name.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/lim_kernel.h"
#include "config/sends_setup.h"

namespace {

struct bench_device {
    std::uint32_t mask[4];
    std::uint8_t head;
    std::uint8_t reserved[3];
};

struct bench_sends {
    std::uint32_t ptype;
    char name[16];
    bench_device device[200];
};

struct bench_list {
    bench_sends sends[400];
};

status_code bench_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io) {
    lim_visit v{op, prefix, io};
    if (std::strcmp(structure, "bench_list") == 0) {
        auto* l = static_cast<bench_list*>(data);
        for (int k = 0; k < 400; ++k) {
            // Free entries are not checked or written, as in the sends list.
            if (l->sends[k].ptype == 0 && (op == LIM_CHECK || op == LIM_CLAMP || op == LIM_WRITE)) continue;
            lim_member(v, bench_fields, "bench_sends", "Sends", k, &l->sends[k]);
        }
        return v.status;
    }
    if (std::strcmp(structure, "bench_sends") == 0) {
        auto* s = static_cast<bench_sends*>(data);
        lim_number(v, "iPType", 0, 0, s->ptype, 0, 40, 0);
        lim_string_element(v, "sPName", 0, 0, s->name, sizeof s->name, "");
        for (int d = 0; d < 200; ++d) lim_member(v, bench_fields, "bench_device", "Device", d, &s->device[d]);
        return v.status;
    }
    if (std::strcmp(structure, "bench_device") == 0) {
        auto* d = static_cast<bench_device*>(data);
        for (int i = 0; i < 4; ++i) lim_number(v, "iOutputMask[idim1]", i, 0, d->mask[i], 0, 4294967295.0, 0);
        lim_number(v, "iHeadFlags", 0, 0, d->head, 0, 1, 0);
        return v.status;
    }
    return lim_unknown_structure(structure);
}

status_code bench_lim(const char* structure, void* data, lim_opcode op, void* io) {
    return lim_kernel(structure, data, op, io, bench_fields);
}

// A list with the first `used` entries in use, every device sending.
std::unique_ptr<bench_list> make_list(int used) {
    auto l = std::make_unique<bench_list>();
    std::memset(l.get(), 0, sizeof *l);
    for (int k = 0; k < used; ++k) {
        l->sends[k].ptype = 1 + k % 40;
        std::snprintf(l->sends[k].name, sizeof l->sends[k].name, "CFG%d", k);
        for (int d = 0; d < 200; ++d) {
            l->sends[k].device[d].mask[d % 4] = 0x80000000u >> (d % 32);
            l->sends[k].device[d].head = d & 1;
        }
    }
    return l;
}

// The list's setup text in an unlinked temporary file, rewound.
std::FILE* text_file(bench_list* l, lim_opcode op, std::int64_t* bytes) {
    std::FILE* f = std::tmpfile();
    bench_lim("bench_list", l, op, f);
    *bytes = std::ftell(f);
    std::rewind(f);
    return f;
}

void BM_ReadSendsList(benchmark::State& state) {
    const int used = static_cast<int>(state.range(0));
    auto source = make_list(used);
    std::int64_t bytes = 0;
    std::FILE* f = text_file(source.get(), LIM_WRITE, &bytes);
    auto target = std::make_unique<bench_list>();
    for (auto _ : state) {
        std::rewind(f);
        const status_code s = bench_lim("bench_list", target.get(), LIM_READ, f);
        if (s != STATUS_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(target->sends[0].device[0].mask[0]);
    }
    std::fclose(f);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["lines"] = static_cast<double>(used) * 1002;
}
BENCHMARK(BM_ReadSendsList)->Arg(1)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_WriteSendsList(benchmark::State& state) {
    auto source = make_list(static_cast<int>(state.range(0)));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::FILE* f = text_file(source.get(), LIM_WRITE_COMPARE, &bytes);
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_WriteSendsList)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_DefaultsOfSendsList(benchmark::State& state) {
    auto l = std::make_unique<bench_list>();
    for (auto _ : state) {
        bench_lim("bench_list", l.get(), LIM_DEFAULT, nullptr);
        benchmark::DoNotOptimize(l->sends[399].device[199].head);
    }
}
BENCHMARK(BM_DefaultsOfSendsList)->Unit(benchmark::kMillisecond);

// The real sends list through pom_sends_read: a ".pom_headers" file of the
// given number of entries in a temporary menu directory. Its pace is held
// against BM_ReadSendsList of the same entries above.
void BM_PomSendsRead(benchmark::State& state) {
    const int used = static_cast<int>(state.range(0));
    char dir[] = "/tmp/nalo_bench_menu_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    setenv("NALO_MENU", dir, 1);
    auto list = std::make_unique<pom_save_sends_list>();
    std::memset(list.get(), 0, sizeof *list);
    for (int k = 0; k < used; ++k) {
        pom_save_sends& e = list->Sends[k];
        e.iPType = 1 + static_cast<std::uint32_t>(k % 40);
        std::snprintf(e.sPName, sizeof e.sPName, "CFG%d", k);
        for (int d = 0; d < POM_SENDS_DEVICES; ++d) {
            e.Device[d].iOutputMask[d % 4] = 0x80000000u >> (d % 32);
            e.Device[d].iHeadFlags = d & 1;
        }
    }
    if (pom_sends_write("BENCH", list.get()) != STATUS_OK) state.SkipWithError("write failed");
    const std::string file = std::string(dir) + "/BENCH" + POM_SENDS_SUFFIX;
    std::FILE* f = std::fopen(file.c_str(), "r");
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fclose(f);
    auto target = std::make_unique<pom_save_sends_list>();
    for (auto _ : state) {
        if (pom_sends_read("BENCH", target.get()) != STATUS_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(target->Sends[0].Device[0].iOutputMask[0]);
    }
    std::remove(file.c_str());
    rmdir(dir);
    unsetenv("NALO_MENU");
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["lines"] = static_cast<double>(used) * 1002;
}
BENCHMARK(BM_PomSendsRead)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace
