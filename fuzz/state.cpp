// Fuzz target: the state reader on any file, through --state-in, and a few frames of the machine
// a state it takes leaves. Leaves out other games: one of our own ROMs (FUZZ_STATE_ROM) runs.
#include <cstring>
#include <vector>

#include "core.h"
#include "fuzz_file.h"
#include "runner.h"
#include "state.h"

static std::string game;          // the ROM, copied beside the scratch state: its save goes there
static std::vector<uint8_t> kept; // a state of that game (FUZZ_STATE_BASE) that patches change
static st_place places[256];      // its fields, as the units' tables lay them out
static uint32_t nplaces;
static const uint32_t PATCH = 1 + 2 + 8; // a field, a value of its row, the value's bytes

static std::vector<uint8_t> whole(const char *env, const char *fallback) {
    const char *path = getenv(env);
    FILE *f = fopen(path && path[0] ? path : fallback, "rb");
    if (!f) {
        fprintf(stderr, "fuzz_state: %s names no file\n", env);
        abort();
    }
    std::vector<uint8_t> b(1 << 20);
    b.resize(fread(b.data(), 1, b.size(), f));
    fclose(f);
    return b;
}

static void setup(void) {
    std::vector<uint8_t> rom = whole("FUZZ_STATE_ROM", "build/roms/tembrixo-demo.nes");
    kept = whole("FUZZ_STATE_BASE", "tests/states/demo-600.state");
    const char *tmp = getenv("TMPDIR");
    game = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/tembrixo-fuzz-game-" + std::to_string(getpid()) + ".nes";
    FILE *out = fopen(game.c_str(), "wb");
    if (!out || fwrite(rom.data(), 1, rom.size(), out) != rom.size()) abort();
    fclose(out);
    core_power();
    if (!load_rom(game.c_str())) abort();
    power_on();
    nplaces = state_places(places, 256);
    if (!nplaces || nplaces > 256) abort();
}

static void put_u32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// An input that begins as a state does is a whole state; any other is a list of patches to named
// fields of the kept one, which reach each field's checks far more often than bytes changed at
// random in a file that is mostly picture. Either way the size field and the checksum are made
// right, or the reader would stop there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (game.empty()) setup();
    static std::vector<uint8_t> s;
    if (size >= 8 && !memcmp(data, "tembrixo", 8)) {
        s.assign(data, data + size);
    } else {
        s = kept;
        for (size_t i = 0; i + PATCH <= size; i += PATCH) {
            const st_place &p = places[data[i] % nplaces];
            uint32_t at = p.at + (uint32_t)((data[i + 1] | data[i + 2] << 8) % p.count) * p.size;
            for (uint32_t k = 0; k < p.size && at + k < s.size(); k++) s[at + k] = data[i + 3 + k];
        }
    }
    if (s.size() >= 36) {
        put_u32(s.data() + 28, (uint32_t)(s.size() - 36));
        put_u32(s.data() + s.size() - 4, fnv1a(s.data(), s.size() - 4, FNV_BASIS));
    }
    static char a0[] = "fuzz", a1[] = "--interp", a2[] = "--frames", a3[] = "2", a4[] = "--state-in";
    char *argv[] = {a0,     a1, a2, a3, a4, (char *)fuzz_file(s.data(), s.size(), ".estado"), (char *)game.c_str(),
                    nullptr};
    tembrixo_main(7, argv);
    return 0;
}
