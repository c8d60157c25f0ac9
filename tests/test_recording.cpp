// Recording and replaying controller 1 as the desktop programs do: the module driven call by call
// the way a layer drives it, its file read back with the script reader the headless program uses.
#include <gtest/gtest.h>

#include "core.h"
#include "runner.h"
#include "core_hooks.h"
#include "files.h"
#include "state.h"
#include "desk.h"
#include "script.h"
#include "support.h"

// A desktop run of the module: options, the game loaded, and the Runner's calls between frames.
struct desk_run {
    std::string dir = scratch_dir(), game;
    std::vector<std::string> args; // the command line, which the module keeps pointers into
    uint32_t ms = 0;               // the layer's clock
    uint8_t cur = 0;               // the byte the next frame runs with, as the Runner keeps it

    int begin(std::vector<std::string> line) {
        args = line;
        game = dir + "/g.nes";
        write_file(game, ines(prg_with(1, 0xC000, 0xC000, 0x5A), {}, 0));
        core_power();
        if (!load_rom(game.c_str())) return 0;
        std::vector<char *> argv = {(char *)"tembrixo"};
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(game.data());
        argv.push_back(nullptr);
        int argc = (int)argv.size() - 1;
        if (!desk_input_options(&argc, argv.data())) return 0;
        EXPECT_EQ(argc, 2) << "only the ROM is left to the Runner";
        desk_input_start(ms);
        cur = pad_state;
        return 1;
    }

    // A frame runs with cur; the layer then reads live and hands the next byte back. With an
    // ask made in that call, the Runner answers it and calls the layer again, with no frame run.
    uint8_t frame(uint8_t live, uint32_t took_ms = 16, int asked = ASK_NONE, uint8_t live_after = 0) {
        ms += took_ms;
        uint8_t ran = cur;
        ask = asked;
        cur = desk_pad(live, cur, ms);
        if (asked != ASK_NONE) {
            ask = ASK_NONE;
            cur = desk_pad(live_after, cur, ms);
        }
        return ran;
    }

    ~desk_run() {
        desk_input_quit();
        script_clear();
        ask = ASK_NONE;
    }
};

// Buttons held for a few frames at a time, as a player's are, sometimes with both of a pair.
static uint8_t player(uint32_t &seed, uint8_t prev) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % 5 == 0 ? (uint8_t)(seed >> 8) : prev;
}

// Every frame the recording covers reads back as the byte that frame ran with, through the asks
// answered between frames and the long stretches when nothing changes; and the file on disk is
// never more than a second behind the play.
TEST(Recording, ReadsBackFrameForFrame) {
    desk_run d;
    std::string rec = d.dir + "/gravacao.txt";
    ASSERT_TRUE(d.begin({"--gravar", rec}));
    std::vector<uint8_t> ran(1, 0);
    uint32_t seed = 7;
    uint8_t live = 0;
    for (uint32_t f = 1; f <= 1500; f++) {
        live = f > 600 && f < 900 ? 0x80 : player(seed, live); // a long hold of Right
        uint32_t took = f == 1000 ? 5000 : 16;                 // a long pause before frame 1000
        if (f % 97 == 0)
            ran.push_back(d.frame(live, took, ASK_SAVE_STATE, (uint8_t)(live ^ 0x01)));
        else
            ran.push_back(d.frame(live, took));
        if (f % 50 == 0) {
            uint32_t at = (uint32_t)script_last_frame(rec);
            EXPECT_GE(at + 1000 / 16 + 1, f) << "frame " << f << ": the file stops at " << at;
        }
    }
    desk_input_quit();
    std::vector<std::string> lines = lines_of(rec);
    ASSERT_GE(lines.size(), 3u);
    char header[64];
    snprintf(header, sizeof header, "# tembrixo gravacao PRG %08x", (unsigned)prg_hash());
    EXPECT_EQ(lines.front(), header);
    EXPECT_EQ(lines.back(), "# fim no quadro 1500");
    script_clear();
    ASSERT_TRUE(parse_script(rec.c_str()));
    EXPECT_EQ(script_end(), 1500u);
    for (uint32_t f = 1; f <= 1500; f++) ASSERT_EQ(script_pad(f), ran[f]) << "frame " << f;
}

// A state loaded, another game or a restart ends the recording where it was, with its reason; the
// frames before it still read back, and none after it is written.
TEST(Recording, EndsWhereTheMachineIsReplaced) {
    static const char *WHY[] = {"estado carregado", "outro jogo aberto", "jogo reiniciado"};
    for (const char *why : WHY) {
        SCOPED_TRACE(why);
        desk_run d;
        std::string rec = d.dir + "/gravacao.txt";
        ASSERT_TRUE(d.begin({"--gravar", rec}));
        d.frame(0x08);
        d.frame(0x08);
        d.frame(0x08);
        desk_input_cut(why);
        for (int i = 0; i < 100; i++) d.frame((uint8_t)i, 100);
        desk_input_quit();
        std::vector<std::string> lines = lines_of(rec);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1], "2 START");
        EXPECT_EQ(lines[2], "3 START");
        EXPECT_EQ(lines[3], std::string("# encerrada no quadro 3: ") + why +
                                " (uma gravacao so se reproduz desde o inicio do jogo)");
    }
}

// An older recording is replaced; a file that is no recording (a ROM, a save, the keys file)
// or the script being played, however it is spelt, is left as it was, and the game runs without
// recording.
TEST(Recording, ReplacesARecordingButNoOtherFile) {
    std::string old_rec = "# tembrixo gravacao PRG 00000000\n5 A\n", keys = "# teclas\na = x\n";
    static const struct {
        const char *name;
        int replaced;
        int played; // given to --input too, under another spelling
    } CASES[] = {{"old.txt", 1, 0}, {"g.nes.sav", 0, 0}, {"g.nes", 0, 0}, {"teclas.txt", 0, 0}, {"old.txt", 0, 1}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(std::string(c.name) + (c.played ? " played" : ""));
        desk_run d;
        std::string path = d.dir + "/" + c.name;
        write_file(d.dir + "/g.nes.sav", bytes(8192, 0));
        write_file(d.dir + "/old.txt", bytes(old_rec.begin(), old_rec.end()));
        write_file(d.dir + "/teclas.txt", bytes(keys.begin(), keys.end()));
        std::vector<std::string> line = {"--gravar", path};
        if (c.played) line = {"--input", path, "--gravar", d.dir + "/./" + c.name};
        testing::internal::CaptureStderr();
        ASSERT_TRUE(d.begin(line));
        bytes before = read_file(path);
        d.frame(0x02);
        d.frame(0x02);
        desk_input_quit();
        std::string err = testing::internal::GetCapturedStderr();
        std::string now = read_text(path);
        if (c.replaced) {
            EXPECT_EQ(now.find("5 A"), std::string::npos) << now;
            EXPECT_NE(now.find("\n2 B\n"), std::string::npos) << now;
        } else {
            EXPECT_EQ(read_file(path), before);
            EXPECT_NE(err.find("Nao gravo por cima de " + line.back() + ": "), std::string::npos) << err;
        }
    }
}

// A script drives the frames it covers, whatever the keyboard holds; from the frame after its
// last line the player does. Recorded at the same time, it comes out as the same frames.
TEST(Recording, ReplayGivesWayToThePlayerAtTheScriptsEnd) {
    desk_run d;
    std::string in = d.dir + "/in.txt", rec = d.dir + "/out.txt";
    std::string text = "# a comment\n1 A\n5 START RIGHT\n9 -\n12 B\n";
    write_file(in, bytes(text.begin(), text.end()));
    ASSERT_TRUE(d.begin({"--input", in, "--gravar", rec}));
    const uint8_t WANT[] = {0x01, 0x01, 0x01, 0x01, 0x88, 0x88, 0x88, 0x88, 0, 0, 0, 0x02, 0x40, 0x40};
    for (size_t i = 0; i < sizeof WANT; i++) EXPECT_EQ(d.frame(0x40), WANT[i]) << "frame " << i + 1;
    desk_input_quit();
    std::string got;
    for (const std::string &l : lines_of(rec)) got += l + "\n";
    EXPECT_NE(got.find("\n1 A\n5 START RIGHT\n9 -\n12 B\n13 LEFT\n14 LEFT\n# fim no quadro 14\n"), std::string::npos)
        << got;
}

// A recording names its ROM, and a battery game's save: another ROM's, or one that began from
// another save, still plays, with a warning; a matching one plays without; all give the frames
// the buttons alone give.
TEST(Recording, AnotherRomOrSaveWarnsAndStillPlays) {
    std::string dir = scratch_dir(), game = dir + "/g.nes";
    bytes pg = prg_with(1, 0xC000, 0xC000, 0x5A), sav(8192, 0x3C);
    write_file(game, ines(pg, {}, 0x02));
    write_file(game + ".sav", sav);
    char own[9], wram[9];
    snprintf(own, sizeof own, "%08x", (unsigned)fnv1a(pg.data(), pg.size(), FNV_BASIS));
    snprintf(wram, sizeof wram, "%08x", (unsigned)fnv1a(sav.data(), sav.size(), FNV_BASIS));
    std::string other = std::string(own) == "01234567" || std::string(wram) == "01234567" ? "89abcdef" : "01234567";
    std::string body = "1 -\n30 A B\n";
    write_file(dir + "/plain.txt", bytes(body.begin(), body.end()));
    run_result plain = run_headless({"--input", dir + "/plain.txt", "--frames", "40", game});
    ASSERT_EQ(plain.status, 0) << plain.err;
    struct rec_case {
        std::string head, warn;
    };
    // clang-format off
    const rec_case CASES[] = {
        {"# tembrixo gravacao PRG " + std::string(own) + "\n", ""},
        {"# tembrixo gravacao PRG " + std::string(own) + "\n# PRG RAM " + wram + "\n", ""},
        {"# tembrixo gravacao PRG " + other + "\n", " foi gravado com outra ROM (PRG " + other + "; esta e " + own +
                                                       "). Reproduzindo assim mesmo.\n"},
        {"# tembrixo gravacao PRG " + std::string(own) + "\n# PRG RAM " + other + "\n",
         " comecou de outro save (PRG RAM " + other + "; este e " + wram + "). A reproducao pode divergir.\n"},
        {"# an ordinary script\n# PRG RAM " + other + "\n", ""},
    };
    // clang-format on
    int n = 0;
    for (const rec_case &c : CASES) {
        std::string text = c.head + body, path = dir + "/rec" + std::to_string(n++) + ".txt";
        write_file(path, bytes(text.begin(), text.end()));
        run_result r = run_headless({"--input", path, "--frames", "40", game});
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.warn.empty()) {
            EXPECT_EQ(r.err, plain.err) << c.head;
            continue;
        }
        std::string warn = "Aviso: " + path + c.warn;
        size_t at = r.err.find(warn);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(0, at) + r.err.substr(at + warn.size()), plain.err);
    }
}
