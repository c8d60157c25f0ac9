// Fuzz target: the state reader on any file, through --state-in, and a few frames of the machine
// a state it takes leaves. Leaves out other games: one of our own ROMs (FUZZ_STATE_ROM) runs.
#include <cstring>
#include <vector>

#include "core.h"
#include "fuzz_file.h"
#include "runner.h"

// The game, copied beside the scratch state once: the run keeps its battery save beside it.
static const char *game(void) {
    static std::string path;
    if (!path.empty()) return path.c_str();
    const char *from = getenv("FUZZ_STATE_ROM");
    FILE *in = fopen(from && from[0] ? from : "build/roms/tembrixo-demo.nes", "rb");
    if (!in) {
        fprintf(stderr, "fuzz_state: FUZZ_STATE_ROM names no ROM\n");
        abort();
    }
    std::vector<uint8_t> rom(1 << 20);
    rom.resize(fread(rom.data(), 1, rom.size(), in));
    fclose(in);
    const char *tmp = getenv("TMPDIR");
    path = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/tembrixo-fuzz-game-" + std::to_string(getpid()) + ".nes";
    FILE *out = fopen(path.c_str(), "wb");
    if (!out || fwrite(rom.data(), 1, rom.size(), out) != rom.size()) abort();
    fclose(out);
    return path.c_str();
}

static void put_u32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// A mutated state seldom keeps its body size and checksum right, and the reader would stop there;
// both are made right, so that inputs reach the checks of the fields themselves.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::vector<uint8_t> s;
    s.assign(data, data + size);
    if (size >= 36) {
        put_u32(s.data() + 28, (uint32_t)(size - 36));
        put_u32(s.data() + size - 4, fnv1a(s.data(), size - 4, FNV_BASIS));
    }
    static char a0[] = "fuzz", a1[] = "--interp", a2[] = "--frames", a3[] = "2", a4[] = "--state-in";
    char *argv[] = {a0, a1, a2, a3, a4, (char *)fuzz_file(s.data(), s.size(), ".estado"), (char *)game(), nullptr};
    tembrixo_main(7, argv);
    return 0;
}
