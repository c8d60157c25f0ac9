// Cartridge, boards and CPU bus, driven in-process on real ROM files.
// Leaves out whole runs of the program, which the runner and identity tests make.
#include <cstring>
#include <filesystem>

#include "core.h"
#include "runner.h"
#include "core_hooks.h"
#include "files.h"
#include "state.h"
#include "ppu.h"
#include "support.h"

namespace {

// Each 16 KB bank starts with its own number, so a window shows which bank it holds.
std::string banked_rom(const std::string &dir, int banks, int flags6, int chr_banks = 0) {
    bytes prg((size_t)banks * 16384, 0xEA);
    for (int b = 0; b < banks; b++) prg[(size_t)b * 16384] = (uint8_t)b;
    std::string path = dir + "/banked.nes";
    write_file(path, ines(prg, bytes((size_t)chr_banks * 8192, 0), flags6));
    return path;
}

// Shifts value out low bit first, one bit per write, five writes in all. Only bit 0 of each byte
// matters, and bit 7 stays clear so no write resets. The fifth write's address picks the register.
void mmc1_load(int addr, int value) {
    for (int i = 0; i < 5; i++) wr(addr, (value >> i) & 1);
}

// One row of the PRG table: ctrl is loaded first, then prg_bank, then the first byte of each 16 KB
// window is read back.
struct mmc1_case {
    const char *name;
    int banks;
    int ctrl, prg_bank; // loaded through the serial port; -1 leaves the start value
    int lo, hi;         // banks expected at $8000 and $C000
};

} // namespace

TEST(Loader, HeaderFieldsTrainerAndChrRam) {
    core_power();
    std::string dir = scratch_dir();
    bytes pg(16384, 0x11);
    pg[0] = 0x77;
    // 0x17 holds mapper 1 in the high nibble, with the vertical-mirroring, battery and trainer
    // bits in the low ones, as the checks below expect. With no CHR given, the loader makes 8 KB
    // of CHR RAM.
    write_file(dir + "/t.nes", ines(pg, {}, 0x13 | 0x04));
    ASSERT_EQ(load_rom((dir + "/t.nes").c_str()), 1);
    EXPECT_EQ(mapper, 1);
    EXPECT_EQ(hdr_vertical, 1);
    EXPECT_EQ(battery, 1);
    EXPECT_EQ(prg_size, 16384u);
    EXPECT_EQ(pg[0], 0x77) << "PRG must start after the 512 trainer bytes";
    EXPECT_EQ(chr_is_ram, 1);
    EXPECT_EQ(chr_size, 8192u);
    // CHR RAM starts zeroed.
    for (uint32_t i = 0; i < chr_size; i++) ASSERT_EQ(chr[i], 0);

    bytes chrrom(8192, 0x5A);
    // This loads into the same core again, so mapper, CHR kind and PRG size must all be replaced
    // by the second file's.
    write_file(dir + "/c.nes", ines(bytes(32768, 0), chrrom, 0x00, 0x00));
    ASSERT_EQ(load_rom((dir + "/c.nes").c_str()), 1);
    EXPECT_EQ(mapper, 0);
    EXPECT_EQ(chr_is_ram, 0);
    EXPECT_EQ(chr[0], 0x5A);
    EXPECT_EQ(prg_size, 32768u);
}

TEST(Mmc1, SerialPortAndPrgModes) {
    // clang-format off
    const mmc1_case CASES[] = {
        {"start: mode 3, last bank high", 8, -1, -1, 0, 7},
        {"prg 1 in mode 3", 8, -1, 1, 1, 7},
        {"prg 9 wraps on 8 banks", 8, -1, 9, 1, 7},
        {"32 KB mode, P=5", 8, 0x00, 5, 4, 5},
        {"32 KB mode, P=4 odd ignored", 8, 0x04, 5, 4, 5},
        {"mode 2: fixed first", 8, 0x08, 3, 0, 3},
        {"mode 2 on one bank", 1, 0x08, 0, 0, 0},
        {"prg on 12 banks, no power of two", 12, -1, 14, 2, 11},
    };
    // clang-format on
    std::string dir = scratch_dir();
    // Each case starts from power. For example, 12 banks with prg 14 must show bank 2 at $8000 (14
    // modulo 12, where masking with 7 would give 6) and the last bank, 11, at $C000.
    for (const mmc1_case &c : CASES) {
        core_power();
        ASSERT_EQ(load_rom(banked_rom(dir, c.banks, 0x10).c_str()), 1);
        mmc1_apply();
        // ctrl goes through $8000 and the PRG bank through $E000.
        if (c.ctrl >= 0) mmc1_load(0x8000, c.ctrl);
        if (c.prg_bank >= 0) mmc1_load(0xE000, c.prg_bank);
        EXPECT_EQ(rd(0x8000), c.lo) << c.name;
        EXPECT_EQ(rd(0xC000), c.hi) << c.name;
    }
}

TEST(Mmc1, ResetBitDropsCollectedBitsAndOnlyFifthAddressCounts) {
    std::string dir = scratch_dir();
    core_power();
    ASSERT_EQ(load_rom(banked_rom(dir, 8, 0x10).c_str()), 1);
    mmc1_apply();
    mmc1_load(0x8000, 0x02);
    // Bit 7 resets at any register address: 0x02 | 0x0C gives 0x0E, and the shift register goes
    // back to 0x10.
    wr(0xA000, 0x80);
    EXPECT_EQ(mm_ctrl, 0x0E) << "reset keeps the mirroring bits and forces PRG mode 3";
    EXPECT_EQ(mm_shift, 0x10);

    // Four bits collected, then a reset. If those bits survived, the next load would be
    // misaligned.
    for (int i = 0; i < 4; i++) wr(0x8000, 1);
    wr(0x8000, 0x80);
    mmc1_load(0xE000, 2);
    EXPECT_EQ(mm_prg, 2) << "bits written before the reset must be lost";

    // Bits arrive low first, so 1,1,0,0,0 make 3. Four of them go to $8000, yet ctrl stays 0x0E.
    wr(0x8000, 1);
    wr(0x8000, 1);
    wr(0x8000, 0);
    wr(0x8000, 0);
    wr(0xE000, 0);
    EXPECT_EQ(mm_prg, 3) << "the fifth write's address chooses the register";
    EXPECT_EQ(mm_ctrl, 0x0E);
    // PRG mode 3 puts the chosen bank, 3, at $8000.
    EXPECT_EQ(rd(0x8000), 3);
}

TEST(Mmc1, ChrBanksAndMirroringOnChrRam) {
    std::string dir = scratch_dir();
    core_power();
    ASSERT_EQ(load_rom(banked_rom(dir, 2, 0x10).c_str()), 1);
    mmc1_apply();
    EXPECT_EQ(chr_win[0], chr);
    EXPECT_EQ(chr_win[1], chr + 4096);
    // Control 0x1E: bit 4 selects 4 KB CHR banks, 0x0C PRG mode 3, and 2 vertical mirroring.
    mmc1_load(0x8000, 0x10 | 0x0C | 2);
    mmc1_load(0xA000, 3);
    // Bank 4 of two wraps to 0, so the second window shows the first half.
    mmc1_load(0xC000, 4);
    EXPECT_EQ(chr_win[0], chr + 4096) << "bank 3 of two wraps to the second half";
    EXPECT_EQ(chr_win[1], chr);
    const uint16_t vertical[4] = {0, 0x400, 0, 0x400};
    EXPECT_EQ(memcmp(nt_off, vertical, sizeof vertical), 0);
    // Control 0x0D clears bit 4 for 8 KB CHR, and mirroring 1 points all four nametables at offset
    // 0x400.
    mmc1_load(0x8000, 0x0C | 1);
    mmc1_load(0xA000, 1);
    EXPECT_EQ(chr_win[0], chr) << "8 KB mode ignores bit 0 of the bank";
    EXPECT_EQ(chr_win[1], chr + 4096);
    const uint16_t screen_b[4] = {0x400, 0x400, 0x400, 0x400};
    EXPECT_EQ(memcmp(nt_off, screen_b, sizeof screen_b), 0);
}

TEST(Bus, MirrorsUnmappedAndPrgRam) {
    core_power();
    ram[0] = 0x5C;
    // The 2 KB of work RAM repeats every 0x800 up to $1FFF.
    for (int a : {0x0000, 0x0800, 0x1000, 0x1800}) EXPECT_EQ(rd(a), 0x5C) << std::hex << a;
    // $1FFF masked to 11 bits lands on 0x7FF.
    wr(0x1FFF, 0x99);
    EXPECT_EQ(ram[0x7FF], 0x99);
    // These port and expansion addresses read 0 here.
    for (int a : {0x4000, 0x4014, 0x4017, 0x4018, 0x5FFF}) EXPECT_EQ(rd(a), 0) << std::hex << a;
    EXPECT_EQ(sram_dirty, 0);
    // $6000-$7FFF reach the 8 KB PRG RAM, so $7FFF is index 0x1FFF, and a write there marks it
    // dirty.
    wr(0x7FFF, 0x42);
    EXPECT_EQ(prgram[0x1FFF], 0x42);
    EXPECT_EQ(rd(0x7FFF), 0x42);
    EXPECT_EQ(sram_dirty, 1);
}

TEST(Bus, ControllerPort) {
    core_power();
    pad_state = 0x09;
    wr(0x4016, 1);
    wr(0x4016, 0);
    pad_state = 0xFF; // the buttons are latched at the write, not at the reads
    // 0x09 sets bits 0 and 3, so reads 0 and 3 give 0x41. Every read carries 0x40, and reads past
    // the eighth give 1 in bit 0.
    const int WANT[10] = {0x41, 0x40, 0x40, 0x41, 0x40, 0x40, 0x40, 0x40, 0x41, 0x41};
    for (int i = 0; i < 10; i++) EXPECT_EQ(rd(0x4016), WANT[i]) << "read " << i;

    pad_state = 0x02;
    wr(0x4016, 1);
    for (int i = 0; i < 5; i++) EXPECT_EQ(rd(0x4016), 0x40) << "strobe high keeps showing A";
    // While the strobe stays high, reads show bit 0 of the buttons: 0x02 gives 0x40, 0x03 gives
    // 0x41.
    pad_state = 0x03;
    wr(0x4016, 1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(rd(0x4016), 0x41);
    EXPECT_EQ(rd(0x4017), 0) << "there is no second controller";
}

TEST(Bus, OamDmaFromRamAndTopPage) {
    std::string dir = scratch_dir();
    core_power();
    bytes pg(16384, 0);
    // In a 16 KB PRG, offset 0x3F00 is the page read as $FF00 once both windows show it.
    for (int i = 0; i < 256; i++) pg[0x3F00 + i] = (uint8_t)(255 - i);
    write_file(dir + "/d.nes", ines(pg, {}, 0));
    ASSERT_EQ(load_rom((dir + "/d.nes").c_str()), 1);
    prg_win[0] = prg_win[1] = ::prg;
    for (int i = 0; i < 256; i++) ram[0x200 + i] = (uint8_t)(i ^ 0x5A);
    // cyc is cleared so the copy's 513 cycles are seen alone; the second copy brings the total to
    // 1026.
    cyc = 0;
    wr(0x4014, 0x02);
    EXPECT_EQ(cyc, 513u);
    for (int i = 0; i < 256; i++) ASSERT_EQ(oam[i], (uint8_t)(i ^ 0x5A)) << i;
    wr(0x2003, 0x10); // the copy starts at oamaddr and wraps within OAM
    wr(0x4014, 0xFF);
    EXPECT_EQ(cyc, 1026u);
    for (int i = 0; i < 256; i++) ASSERT_EQ(oam[(0x10 + i) & 0xFF], (uint8_t)(255 - i)) << i;
    for (int i = 0; i < 256; i++) ram[0x600 + i] = (uint8_t)(i * 7);
    wr(0x2003, 0xC1); // page $1E is work RAM's $0600 again
    wr(0x4014, 0x1E);
    for (int i = 0; i < 256; i++) ASSERT_EQ(oam[(0xC1 + i) & 0xFF], (uint8_t)(i * 7)) << i;
}

TEST(SaveFile, WritesWholeRamOnlyWhenDirtyAndKeepsOldSaveOnFailure) {
    std::string dir = scratch_dir();
    core_power();
    // battery and sav_path are set directly rather than by loading a ROM.
    battery = 1;
    snprintf(sav_path, sizeof sav_path, "%s/g.nes.sav", dir.c_str());
    save_sav();
    EXPECT_FALSE(file_exists(sav_path)) << "nothing written while PRG RAM is clean";

    wr(0x6000, 0xAB);
    save_sav();
    bytes got = read_file(sav_path);
    // The whole 8 KB is written, not just the changed byte, and a successful write clears
    // sram_dirty.
    ASSERT_EQ(got.size(), 8192u);
    EXPECT_EQ(got[0], 0xAB);
    EXPECT_EQ(sram_dirty, 0);
    std::filesystem::remove(sav_path);
    save_sav();
    EXPECT_FALSE(file_exists(sav_path)) << "a clean PRG RAM is not saved again";

    // names that an old program or another instance left beside the save do not stop it
    write_file(sav_path, bytes(8192, 0x11));
    // A directory under the .tmp name must not block the save.
    std::filesystem::create_directory(std::string(sav_path) + ".tmp");
    wr(0x6001, 0xCD);
    save_sav();
    EXPECT_EQ(sram_dirty, 0);
    got = read_file(sav_path);
    ASSERT_EQ(got.size(), 8192u);
    EXPECT_EQ(got[1], 0xCD);
    std::filesystem::remove(std::string(sav_path) + ".tmp");

    // a directory in the save's place: the save fails, is retried, and leaves nothing behind
    std::filesystem::remove(sav_path);
    // With a directory where the file should be, the save fails, the message goes to stderr,
    // sram_dirty stays 1 so a later save tries again, and the directory's contents are left as
    // they were.
    std::filesystem::create_directories(std::string(sav_path) + "/keep");
    wr(0x6001, 0xEF);
    testing::internal::CaptureStderr();
    save_sav();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Nao consegui gravar o save em " + std::string(sav_path) + "\n");
    EXPECT_EQ(sram_dirty, 1);
    EXPECT_TRUE(std::filesystem::is_directory(std::string(sav_path) + "/keep"));
    std::filesystem::remove_all(sav_path);
    save_sav();
    EXPECT_EQ(sram_dirty, 0);
    got = read_file(sav_path);
    ASSERT_EQ(got.size(), 8192u);
    EXPECT_EQ(got[1], 0xEF);
    int entries = 0;
    // Counts every entry in the scratch directory, so any leftover temporary file or directory
    // would make this more than one.
    for (const auto &e : std::filesystem::directory_iterator(dir)) entries += !e.path().empty();
    EXPECT_EQ(entries, 1) << "only the save: no temporary file stays behind";

    // A dirty PRG RAM without a battery still writes nothing.
    battery = 0;
    wr(0x6002, 1);
    std::filesystem::remove(sav_path);
    save_sav();
    EXPECT_FALSE(file_exists(sav_path)) << "a board without battery never saves";
}

TEST(CopyFile, CopiesWholeFileAndReportsFailures) {
    std::string dir = scratch_dir();
    bytes big(200000);
    for (size_t i = 0; i < big.size(); i++) big[i] = (uint8_t)(i * 7);
    write_file(dir + "/a", big);
    // b already exists, and the copy must replace it with all 200000 bytes.
    write_file(dir + "/b", bytes(10, 1));
    EXPECT_EQ(copy_file((dir + "/a").c_str(), (dir + "/b").c_str()), 1);
    EXPECT_EQ(read_file(dir + "/b"), big);
    // A missing source, or a destination in a missing directory, returns 0.
    EXPECT_EQ(copy_file((dir + "/none").c_str(), (dir + "/c").c_str()), 0);
    EXPECT_EQ(copy_file((dir + "/a").c_str(), (dir + "/no/such/dir").c_str()), 0);
}
