// The desktop programs' run control (pause, frame advance, fast-forward, mute, rewind and the
// pacing of frames) on a clock the test steps: rates are counted in frames and samples against
// that clock, never in seconds of a machine that may be busy.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include <sys/stat.h>

#include "files.h"
#include "fixture_rom.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

const double FPS = 60.0988;
const int64_t PERIOD = 16639; // microseconds of a frame: 1000000 / 60.0988, truncated
const int FADE_N = 64;        // samples of the ramps at the ends of a silence
const size_t FRAME_SAMPLES = 734;

struct stepped_run {
    run_result r;
    std::vector<int64_t> frame_at; // clock at each frame handed over
    struct shown {
        int64_t at;       // clock
        int frame;        // frames handed over so far
        std::string note; // the note over it
    };
    std::vector<shown> presents; // each picture shown
    std::vector<int16_t> sound;  // what the device played
};

stepped_run stepped(const std::string &dir, const std::vector<std::string> &args, const std::string &plan, int device) {
    stepped_run s;
    std::string steps = dir + "/plan.txt", log = dir + "/log.txt", snd = dir + "/device.raw";
    write_file(steps, bytes(plan.begin(), plan.end()));
    std::vector<std::string> env = {"TEMBRIXO_STEPS=" + steps, "TEMBRIXO_STEP_LOG=" + log};
    if (device) env.push_back("TEMBRIXO_STEP_SOUND=" + snd);
    s.r = run_program(TEMBRIXO_STEPPED, args, env);
    for (const std::string &l : lines_of(log)) {
        long long t = 0;
        int n = 0, at = 0;
        if (sscanf(l.c_str(), "frame %d %lld", &n, &t) == 2) s.frame_at.push_back(t);
        if (sscanf(l.c_str(), "present %lld %n", &t, &at) == 1)
            s.presents.push_back({t, (int)s.frame_at.size(), at ? l.substr((size_t)at) : std::string()});
    }
    bytes b = read_file(snd);
    for (size_t i = 0; i + 1 < b.size(); i += 2) s.sound.push_back((int16_t)(b[i] | b[i + 1] << 8));
    return s;
}

// the machine's own samples for these frames, from the headless program's WAV
std::vector<int16_t> machine_sound(const std::string &dir, const std::string &rom, int frames) {
    run_result h = run_headless({"--frames", std::to_string(frames), "--wav", dir + "/h.wav", rom});
    EXPECT_EQ(h.status, 0) << h.err;
    bytes w = read_file(dir + "/h.wav");
    std::vector<int16_t> out;
    for (size_t i = 44; i + 1 < w.size(); i += 2) out.push_back((int16_t)(w[i] | w[i + 1] << 8));
    return out;
}

// pictures shown while the Runner's frames from..to (counted from 1) were handed over
int presents_of_frames(const stepped_run &s, int from, int to) {
    int n = 0;
    for (const auto &p : s.presents) n += p.frame >= from && p.frame <= to;
    return n;
}

} // namespace

#define NEED_STEPPED()                                                                                                 \
    if (!*TEMBRIXO_STEPPED) GTEST_SKIP() << "the stepped layer needs stb_image_write.h"

// With no sound device the timer paces: a frame a period, late wake-ups made up on the next wait
TEST(RunControl, TheTimerPacesAFrameAPeriod) {
    NEED_STEPPED();
    std::string dir = scratch_dir(), rom = own_rom("sdlpad");
    const int frames = 600;
    stepped_run s = stepped(dir, {"--frames", std::to_string(frames), rom}, "", 0);
    ASSERT_EQ(s.r.status, 0) << s.r.err;
    ASSERT_EQ(s.frame_at.size(), (size_t)frames);
    // the clock is rested on in whole milliseconds: each frame ends within one of its slot
    for (int k = 1; k < frames; k++) {
        int64_t gap = s.frame_at[k] - s.frame_at[k - 1];
        ASSERT_TRUE(gap >= PERIOD - 1000 && gap <= PERIOD + 1000) << "frame " << k + 1 << ": " << gap << " us";
    }
    int64_t took = s.frame_at.back() - s.frame_at.front();
    EXPECT_GE(took, (frames - 1) * PERIOD);
    EXPECT_LE(took, (frames - 1) * PERIOD + 1000);
    EXPECT_EQ(presents_of_frames(s, 1, frames), frames) << "each frame shown once";
}

// Fast-forward runs at --turbo times real time (3 unless told), 0 for as fast as it goes, and
// shows one frame in four; the rate is held from the first frame to the last of the key held.
TEST(RunControl, FastForwardHoldsItsRate) {
    NEED_STEPPED();
    std::string dir = scratch_dir(), rom = own_rom("sdlpad");
    static const struct {
        const char *turbo;
        int rate;
    } CASES[] = {{nullptr, 3}, {"2", 2}, {"5", 5}, {"50", 50}, {"0", 0}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.turbo ? c.turbo : "default");
        std::vector<std::string> args = {"--frames", "900", rom};
        if (c.turbo) args.insert(args.begin(), {"--turbo", c.turbo});
        stepped_run s = stepped(dir, args, "f 100 fast 1\nf 700 fast 0\n", 0);
        ASSERT_EQ(s.r.status, 0) << s.r.err;
        ASSERT_EQ(s.frame_at.size(), 900u);
        // frames 100 to 699 ran fast (the key is read as a frame is handed over), each ending a shorter
        // slot: from the 100th handed over to the 700th
        int64_t took = s.frame_at[699] - s.frame_at[99];
        if (c.rate == 0) {
            EXPECT_EQ(took, 0) << "no cap: the clock never waited";
        } else {
            double rate = 600.0 / ((double)took / 1e6) / FPS;
            EXPECT_NEAR(rate, c.rate, 0.01 * c.rate) << took << " us";
            printf("  turbo %s: 600 frames in %lld us of the clock, %.3f times real time\n", c.turbo ? c.turbo : "(3)",
                   (long long)took, rate);
        }
        EXPECT_EQ(presents_of_frames(s, 100, 699), 150) << "one frame in four";
        // before and after, real time
        EXPECT_NEAR((double)(s.frame_at[99] - s.frame_at[0]), 99.0 * PERIOD, 1000);
        EXPECT_NEAR((double)(s.frame_at[899] - s.frame_at[800]), 99.0 * PERIOD, 1000);
    }
}

// A stall (the process held, the machine busy) is made up when short: the frames after it keep
// their slots. When long it is forgotten: the slots start again from its end.
TEST(RunControl, PacingStartsAgainAfterALongStall) {
    NEED_STEPPED();
    std::string dir = scratch_dir(), rom = own_rom("sdlpad");
    static const struct {
        int stall_ms;
        int kept; // the frames after it keep the slots of before
    } CASES[] = {{50, 1}, {60, 1}, {3000, 0}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.stall_ms);
        stepped_run s = stepped(dir, {"--frames", "300", rom}, "f 100 stall " + std::to_string(c.stall_ms) + "\n", 0);
        ASSERT_EQ(s.r.status, 0) << s.r.err;
        ASSERT_EQ(s.frame_at.size(), 300u);
        ASSERT_GE(s.frame_at[100] - s.frame_at[99], c.stall_ms * 1000);
        // slots counted from the 100th frame handed over, or from the 101st that came after the stall
        int from = c.kept ? 99 : 100;
        int first = 100 + c.stall_ms * 1000 / (int)PERIOD; // the first frame that waits again
        for (int k = first; k < 300; k++)
            ASSERT_NEAR((double)(s.frame_at[k] - s.frame_at[from]), (double)(k - from) * PERIOD, 1000)
                << "frame " << k + 1;
    }
}

// M takes the sound away and gives it back: the device gets the machine's samples, then a ramp
// down and silence of the frames' length, then a ramp up into the machine's samples again.
TEST(RunControl, MuteSilencesTheDeviceAndNothingElse) {
    NEED_STEPPED();
    std::string dir = scratch_dir(), rom = own_rom("sdlpad");
    const int frames = 300;
    stepped_run s = stepped(dir, {"--frames", std::to_string(frames), rom}, "f 60 mute\nf 180 mute\n", 1);
    ASSERT_EQ(s.r.status, 0) << s.r.err;
    std::vector<int16_t> want = machine_sound(dir, rom, frames);
    ASSERT_GT(s.sound.size(), FRAME_SAMPLES * (frames - 5)) << "the device played along";
    ASSERT_LE(s.sound.size(), want.size());
    size_t first = s.sound.size(), last = 0;
    for (size_t i = 0; i < s.sound.size(); i++)
        if (s.sound[i] != want[i]) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, s.sound.size()) << "nothing was muted";
    // muted from frame 61's sound to frame 181's: 120 frames
    EXPECT_NEAR((double)first, 60.0 * 44100 / FPS, FRAME_SAMPLES);
    EXPECT_NEAR((double)(last - first), 120.0 * 44100 / FPS, FRAME_SAMPLES);
    size_t loud = 0;
    for (size_t i = first + FADE_N; i + FADE_N <= last; i++) loud += s.sound[i] != 0;
    EXPECT_EQ(loud, 0u) << "sound inside the muted stretch";
    int notes[2] = {0, 0};
    for (const auto &p : s.presents) {
        notes[0] += p.note == "som desligado";
        notes[1] += p.note == "som ligado";
    }
    EXPECT_GT(notes[0], 0);
    EXPECT_GT(notes[1], 0);
    std::string h = run_headless({"--frames", std::to_string(frames), rom}).err;
    EXPECT_EQ(s.r.err.substr(s.r.err.rfind("frames=")), h.substr(h.rfind("frames=")))
        << "the machine ran as it does unmuted";
}

// P holds the run however long the clock goes on, frame advance runs exactly one frame, and P
// again lets it go on at the timer's pace from then.
TEST(RunControl, PauseHoldsAndFrameAdvanceRunsOne) {
    NEED_STEPPED();
    std::string dir = scratch_dir(), rom = own_rom("sdlpad");
    stepped_run s =
        stepped(dir, {"--frames", "200", rom}, "f 100 pause\nd 2000 advance\nd 2000 advance\nd 2000 pause\n", 0);
    ASSERT_EQ(s.r.status, 0) << s.r.err;
    ASSERT_EQ(s.frame_at.size(), 200u);
    // frames 101 and 102 are the two advanced; 103 comes when the pause ends
    EXPECT_GE(s.frame_at[100] - s.frame_at[99], 2000000);
    EXPECT_GE(s.frame_at[101] - s.frame_at[100], 2000000);
    EXPECT_GE(s.frame_at[102] - s.frame_at[101], 2000000);
    EXPECT_NEAR((double)(s.frame_at[199] - s.frame_at[102]), 97.0 * PERIOD, 1000);
    int paused = 0;
    for (const auto &p : s.presents) paused += p.note == "pausa";
    EXPECT_GT(paused, 6000000 / 16000 / 2) << "the paused picture is shown on while the clock runs";
}

// Held, rewind goes back one frame a period of the clock, showing each with its note; let go, the
// recording is cut at the frame shown, and the history's end is said once when reached.
TEST(RunControl, RewindGoesBackAFrameAPeriod) {
    NEED_STEPPED();
    std::string dir = scratch_dir(), rom = copy_own_rom("tembrixo-demo", dir + "/demo.nes");
    std::string script = dir + "/in.txt", rec = dir + "/rec.txt", text;
    for (int f = 1; f <= 2000; f++) text += std::to_string(f) + (f % 2 ? " A\n" : " B\n");
    write_file(script, bytes(text.begin(), text.end()));
    static const struct {
        int hold_ms, at;
        int steps;   // frames gone back
        int run_out; // the history ran out
    } CASES[] = {{1000, 300, 60, 0}, {2000, 300, 120, 0}, {8000, 300, 299, 1}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.hold_ms);
        stepped_run s = stepped(
            dir, {"--frames", "2000", "--input", script, "--gravar", rec, rom},
            "f " + std::to_string(c.at) + " rewind 1\nd " + std::to_string(c.hold_ms) + " rewind 0\nd 100 quit\n", 0);
        ASSERT_EQ(s.r.status, 0) << s.r.err;
        int back = 0, ends = 0;
        int64_t first = -1, last = 0;
        for (const auto &p : s.presents) {
            if (p.note != "voltando" && p.note != "fim do historico") continue;
            back++;
            ends += p.note == "fim do historico";
            if (first < 0) first = p.at;
            last = p.at;
        }
        // one picture a period while held; the frames gone back are as many, until the history ends
        EXPECT_NEAR(back, (double)c.hold_ms * 1000 / PERIOD, 1.5);
        if (!c.run_out) {
            EXPECT_EQ(ends, 0);
            EXPECT_NEAR((double)(last - first), (back - 1) * (double)PERIOD, 1000);
        } else {
            EXPECT_GT(ends, 0) << "the end of the history is said";
        }
        int cut = script_last_frame(rec);
        EXPECT_NEAR(cut, c.at - c.steps + 6, 6) << "the recording goes on from the frame shown";
    }
}

// ---- what the README promises a player sees ---------------------------------------------------

// Messages and limits of the command line, each with the status it ends with.
TEST(Promises, RefusalsOfTheCommandLine) {
    NEED_STEPPED();
    std::string dir = scratch_dir(), rom = copy_own_rom("sdlpad", dir + "/pad.nes");
    std::string long_dir = dir + "/" + std::string(4200, 'p'); // past the 4096 bytes kept
    std::vector<std::string> codes65;
    for (int i = 0; i < 65; i++)
        codes65.insert(codes65.end(),
                       {"--genie", std::string("AAAA") + "APZLGITYEOXUKSVN"[i / 16] + "APZLGITYEOXUKSVN"[i % 16]});
    std::vector<std::string> codes64(codes65.begin(), codes65.end() - 2);
    struct refusal {
        const char *name;
        const char *program; // "stepped" (a desktop program's options) or "headless"
        std::vector<std::string> args;
        int status;
        std::string err; // the whole of standard error, or its start with "..." at the end
    };
    // clang-format off
    const refusal CASES[] = {
        {"--turbo past 50", "stepped", {"--turbo", "51", rom}, 1,
         "A opcao --turbo aceita de 2 a 50 (vezes a velocidade normal) ou 0 (sem limite), nao 51.\n"},
        {"--turbo 1", "stepped", {"--turbo", "1", rom}, 1,
         "A opcao --turbo aceita de 2 a 50 (vezes a velocidade normal) ou 0 (sem limite), nao 1.\n"},
        {"65 Game Genie codes", "headless", {}, 1, "Codigos Game Genie demais: no maximo 64.\n"},
        {"64 Game Genie codes", "headless", {}, 0, "[recomp] codigos Game Genie ativos: usando o interpretador (funciona igual).\n..."},
        {"a data folder past its limit", "headless", {"--data-dir", long_dir, "--frames", "1", rom}, 1,
         "Pasta longa demais: " + long_dir + "\n"},
    };
    // clang-format on
    for (const refusal &c : CASES) {
        std::vector<std::string> args = c.args;
        if (std::string(c.name) == "65 Game Genie codes") args = codes65;
        if (std::string(c.name) == "64 Game Genie codes") args = codes64;
        if (args.empty() || args.back() != rom) args.insert(args.end(), {"--frames", "1", rom});
        run_result r = std::string(c.program) == "stepped" ? run_program(TEMBRIXO_STEPPED, args) : run_headless(args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        size_t cut =
            c.err.size() > 3 && !c.err.compare(c.err.size() - 3, 3, "...") ? c.err.size() - 3 : std::string::npos;
        if (cut != std::string::npos)
            EXPECT_EQ(r.err.substr(0, cut), c.err.substr(0, cut)) << c.name;
        else
            EXPECT_EQ(r.err, c.err) << c.name;
    }
}

// With any Game Genie code the program that carries native blocks for the ROM says it plays it
// on the interpreter instead, and does.
TEST(Promises, GameGenieCodesSayTheInterpreterPlays) {
    std::string dir = scratch_dir(), rom = dir + "/fix.nes";
    fixture_prg_t p = fixture_prg(0xEA);
    write_file(rom, ines(bytes(p.b, p.b + 16384), {}, 0));
    run_result r = run_program(TEMBRIXO_HEADLESS_BLOCKS, {"--genie", "SXIOPO", "--frames", "1", rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("[recomp] codigos Game Genie ativos: usando o interpretador (funciona igual).\n"
                         "[recomp] modo: interpretador | mapper 0 | PRG 16KB\n"),
              0u)
        << r.err;
    r = run_program(TEMBRIXO_HEADLESS_BLOCKS, {"--frames", "1", rom});
    EXPECT_EQ(r.err.find("[recomp] modo: codigo nativo recompilado"), 0u) << "without codes the blocks run\n" << r.err;
}

// The notes and messages of the desktop programs' files: a screenshot that cannot be written, a
// game to open whose path is past the limit, a recording asked over a file that is no script.
TEST(Promises, NotesOfFilesRefused) {
    NEED_STEPPED();
    std::string dir = scratch_dir(), rom = copy_own_rom("sdlpad", dir + "/pad.nes");
    std::string too_long = dir + "/" + std::string(PATH_CAP, 'g') + ".nes";
    bytes game = read_file(rom);
    struct refused {
        const char *name;
        std::string data; // the data folder, "" for none
        std::vector<std::string> args;
        std::string plan;
        std::string note;
        std::string err; // part of standard error, "" for none wanted
    };
    // clang-format off
    const refused CASES[] = {
        {"screenshot into a folder that is gone", dir + "/gone/", {}, "f 5 shot\n", "imagem nao salva", ""},
        {"screenshot written", dir + "/data/", {}, "f 5 shot\n", "imagem salva: tembrixo-0001.png", ""},
        {"open past the path limit", "", {}, "f 5 open " + too_long + "\n", "arquivo recusado",
         "Nao consegui abrir " + too_long + "\n"},
        {"a recording over the ROM", "", {"--gravar", rom}, "", "gravacao recusada: nao e roteiro",
         "Nao gravo por cima de " + rom + ": o arquivo existe e nao e um roteiro.\n"},
    };
    // clang-format on
    fs::create_directories(dir + "/data");
    for (const refused &c : CASES) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--frames", "30", rom});
        std::string steps = dir + "/plan.txt", log = dir + "/log.txt";
        write_file(steps, bytes(c.plan.begin(), c.plan.end()));
        std::vector<std::string> env = {"TEMBRIXO_STEPS=" + steps, "TEMBRIXO_STEP_LOG=" + log};
        if (!c.data.empty()) env.push_back("TEMBRIXO_STEP_DATA=" + c.data);
        run_result r = run_program(TEMBRIXO_STEPPED, args, env);
        EXPECT_EQ(r.status, 0) << c.name << ": the game goes on\n" << r.err;
        EXPECT_NE(read_text(log).find(" " + c.note + "\n"), std::string::npos) << c.name;
        if (!c.err.empty()) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
        }
        EXPECT_EQ(read_file(rom), game) << c.name << ": the ROM is as it was";
    }
    EXPECT_TRUE(file_exists(dir + "/data/tembrixo-0001.png"));
    EXPECT_FALSE(file_exists(dir + "/gone"));
}

// A recording into a stream (a FIFO, a pipe) cannot be written again from the frame a rewind
// stops at: the rewind ends it with a last line, and says so.
TEST(Promises, ARewindEndsARecordingIntoAStream) {
    NEED_STEPPED();
    std::string dir = scratch_dir(), rom = copy_own_rom("sdlpad", dir + "/pad.nes"), fifo = dir + "/fluxo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = read_text(fifo); });
    stepped_run s =
        stepped(dir, {"--frames", "400", "--gravar", fifo, rom}, "f 100 rewind 1\nd 300 rewind 0\nd 100 quit\n", 0);
    reader.join();
    ASSERT_EQ(s.r.status, 0) << s.r.err;
    EXPECT_NE(s.r.err.find("Gravacao " + fifo + " encerrada: o jogo voltou no tempo e ela e um fluxo.\n"),
              std::string::npos)
        << s.r.err;
    EXPECT_EQ(got.find("# tembrixo gravacao PRG "), 0u) << got;
    std::regex last("# encerrada: o jogo voltou no tempo ao quadro ([0-9]+), e um fluxo nao se reescreve\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(got, m, last)) << got;
    // held 300 ms from the 100th frame: about 18 frames back
    EXPECT_NEAR(atoi(m[1].str().c_str()), 100 - 300000.0 / PERIOD, 3);
}
