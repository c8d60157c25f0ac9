// The keys file: a table of real files against the map each gives and the messages it prints, the
// template it writes, and what the default map makes of key presses, held keys and the pad.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core.h"
#include "keymap.h"
#include "support.h"

namespace fs = std::filesystem;

// Keys held by the test: held_down answers the keymap's key-state queries from this set, and
// TearDown empties it so no key stays down into the next test.
static std::set<int> held; // the keys a test holds down
static int held_down(int k) { return held.count(k) ? 1 : 0; }

// Key code for a lowercase letter as an offset from K_A, e.g. 'x' gives K_A + 23; only lowercase
// letters are passed in.
static int letter(char c) { return K_A + (c - 'a'); }

// the default map, restored after each test: every other test reads the controller through it
class Keymap : public ::testing::Test {
  protected:
    // Puts the default map back, empties the held set and calls keys_up for every code from K_A to
    // KEY_COUNT, so a key dropped with keys_drop in one test is not still waiting for its release
    // in the next.
    void TearDown() override {
        keymap m;
        keys_default(&m);
        keys_use(&m);
        held.clear();
        for (int k = K_A; k < KEY_COUNT; k++) keys_up(k);
    }
};

// One action's entry as keys_entry_text writes it into a 256-byte buffer; tests compare maps entry
// by entry through this text, e.g. "v pad_a" for B.
static std::string entry(const keymap *m, int act) {
    char s[256];
    keys_entry_text(m, act, s, (int)sizeof s);
    return s;
}

// The standard keys, written out as the controller and the run take them, not as the program
// lists them.
TEST_F(Keymap, WithNoFileTheKeysAreTheStandardOnes) {
    // A folder with no keys file loads without complaint and leaves the standard map.
    ASSERT_TRUE(keys_load((scratch_dir() + "/").c_str()));
    static const struct {
        std::vector<int> keys;
        uint8_t bits;
    } BUTTONS[] = {
        {{letter('x')}, BTN_A},    {{letter('z')}, BTN_B},      {{K_RSHIFT}, BTN_SELECT},
        {{K_TAB}, BTN_SELECT},     {{K_BACKSPACE}, BTN_SELECT}, {{K_ENTER}, BTN_START},
        {{K_KP_ENTER}, BTN_START}, {{K_SPACE}, BTN_START},      {{K_UP}, BTN_UP},
        {{K_DOWN}, BTN_DOWN},      {{K_LEFT}, BTN_LEFT},        {{K_RIGHT}, BTN_RIGHT},
        {{K_LSHIFT}, 0},           {{letter('a')}, 0},          {{letter('x'), letter('z'), K_ENTER}, 0x0B},
    };
    // Each row holds exactly its keys; the same query with no key callback must give no buttons at
    // all.
    for (const auto &c : BUTTONS) {
        held = std::set<int>(c.keys.begin(), c.keys.end());
        EXPECT_EQ(keys_buttons(held_down, 0, nullptr), c.bits) << key_name(c.keys[0]);
        EXPECT_EQ(keys_buttons(nullptr, 0, nullptr), 0) << "no focus, no keyboard";
    }
    // Rows give key, modifiers, the third argument of keys_action, and the action expected, -1 for
    // none: P pauses with or without Ctrl, while M mutes only without it and O opens only with it.
    static const struct {
        int key, mods, loose, act;
    } PRESSES[] = {
        {letter('p'), 0, 1, ACT_PAUSE},
        {K_PAUSE, 0, 1, ACT_PAUSE},
        {letter('p'), KM_CTRL, 1, ACT_PAUSE},
        {letter('n'), 0, 1, ACT_ADVANCE},
        {letter('m'), 0, 1, ACT_MUTE},
        {letter('m'), KM_CTRL, 1, -1},
        {(K_F1 + 4), 0, 1, ACT_SAVE},
        {(K_F1 + 6), 0, 1, ACT_LOAD},
        {K_0, 0, 1, ACT_SLOT0},
        {K_0 + 9, 0, 1, ACT_SLOT0 + 9},
        {K_0 + 5, KM_CTRL, 1, -1},
        {(K_F1 + 11), 0, 1, ACT_SHOT},
        {letter('o'), KM_CTRL, 1, ACT_OPEN},
        {letter('o'), 0, 1, -1},
        {letter('r'), KM_CTRL, 1, ACT_RESTART},
        {letter('r'), 0, 1, -1},
        {(K_F1 + 10), 0, 1, ACT_FULL},
        {(K_F1 + 10), KM_CTRL, 1, ACT_FULL},
        {K_ENTER, KM_ALT, 0, ACT_FULL},
        {K_KP_ENTER, KM_ALT, 0, ACT_FULL},
        {K_ENTER, 0, 1, -1},
        {letter('p'), KM_ALT, 0, -1},
        {(K_F1 + 3), KM_ALT, 0, -1},
        {letter('x'), 0, 1, -1},
    };
    for (const auto &c : PRESSES)
        EXPECT_EQ(keys_action(c.key, c.mods, c.loose), c.act) << key_name(c.key) << " mods " << c.mods;
    // Ctrl cancels the rewind on R, but the grave key still counts as fast with Ctrl down.
    held = {letter('r')};
    EXPECT_TRUE(keys_held(ACT_REWIND, held_down, 0, nullptr));
    EXPECT_FALSE(keys_held(ACT_REWIND, held_down, KM_CTRL, nullptr)) << "Ctrl+R is no rewind";
    held = {K_GRAVE};
    EXPECT_TRUE(keys_held(ACT_FAST, held_down, KM_CTRL, nullptr));
    // lt and rt differ only in their last two fields; gone has a zero first field with every other
    // field set, and must hold nothing.
    pad_snap lt = {1, 0, 0, 0, 1, 0}, rt = {1, 0, 0, 0, 0, 1}, gone = {0, 0xFFFF, 0, 0, 1, 1};
    held.clear();
    EXPECT_TRUE(keys_held(ACT_REWIND, held_down, 0, &lt));
    EXPECT_FALSE(keys_held(ACT_FAST, held_down, 0, &lt));
    EXPECT_TRUE(keys_held(ACT_FAST, held_down, 0, &rt));
    EXPECT_FALSE(keys_held(ACT_FAST, held_down, 0, &gone)) << "a pad that did not answer";
}

// One keys file: its text, the entries it changes from the defaults as their entry text, and the
// messages expected on standard error in that order.
struct file_case {
    const char *name;
    std::string text;
    std::vector<std::pair<int, std::string>> changed; // entries that differ from the defaults
    std::vector<std::string> said;                    // what standard error must hold, in order
};

// Comment lines until the text passes KEYS_FILE_MAX, then a valid line: because the map must stay
// at the defaults, the file is refused for its size and not read line by line.
static std::string huge_text(void) {
    std::string t;
    while (t.size() <= KEYS_FILE_MAX) t += "# uma linha de comentario, repetida ate passar do tamanho\n";
    return t + "a = c\n";
}

// Each bad line is told with its number, and what it names keeps its default; the rest applies.
TEST_F(Keymap, FilesGiveTheirMapAndTellTheirBadLines) {
    // The prefix every per-line message starts with, before the line number.
    const std::string C = "teclas.txt linha ";
    const file_case CASES[] = {
        {"valid, with comments, case and commas",
         "# as minhas teclas\n\nA = c\nb = v pad_a  # o B\nPausa = Ctrl+P, pause\n",
         {{ACT_A, "c"}, {ACT_B, "v pad_a"}, {ACT_PAUSE, "ctrl+p pause"}},
         {}},
        {"A and B swapped", "a = z\nb = x\n", {{ACT_A, "z"}, {ACT_B, "x"}}, {}},
        {"byte-order mark and CRLF",
         "\xEF\xBB\xBF"
         "a = c\r\nb = v\r\n",
         {{ACT_A, "c"}, {ACT_B, "v"}},
         {}},
        {"a key given twice on its line", "a = c c\n", {{ACT_A, "c"}}, {}},
        {"empty file", "", {}, {}},
        {"unknown key", "a = xq\nb = v\n", {{ACT_B, "v"}}, {C + "1: tecla desconhecida: xq; a fica com o padrao"}},
        {"Ctrl with a pad button", "a = ctrl+pad_a\n", {}, {C + "1: tecla desconhecida: ctrl+pad_a; a fica"}},
        {"unknown name", "pulo = c\n", {}, {C + "1: nome desconhecido: pulo; ignorada"}},
        {"no equals sign", "a c\n", {}, {C + "1: falta o '='"}},
        {"no key", "a =   # nada\n", {}, {C + "1: nenhuma tecla para a; a fica com o padrao"}},
        {"too many keys", "a = c d e f g h i j k\n", {}, {C + "1: mais de 8 teclas para a; a fica com o padrao"}},
        {"a button twice",
         "a = c\nb = v\na = d\n",
         {{ACT_B, "v"}},
         {C + "3: a ja foi dado na linha 1; a fica com o padrao"}},
        {"a key another entry keeps", "pausa = x\n", {}, {C + "1: x ja e de a; pausa fica com o padrao"}},
        {"a key taken back goes on to the next",
         "a = z\nselect = x\n",
         {},
         {C + "1: z ja e de b; a fica com o padrao", C + "2: x ja e de a; select fica com o padrao"}},
        {"two lines take one key", "a = c\nb = c\n", {{ACT_A, "c"}}, {C + "2: c ja e de a; b fica com o padrao"}},
        {"a line too long",
         "a = " + std::string(300, ' ') + "c\nb = v\n",
         {{ACT_B, "v"}},
         {C + "1: linha longa demais (mais de 200 caracteres); ignorada"}},
        {"binary file",
         std::string("a = c\n\0\x01\x02\xFF", 10),
         {},
         {"teclas.txt nao e um arquivo de texto; ficam as teclas padrao"}},
        {"huge file", huge_text(), {}, {"teclas.txt e grande demais (mais de 65536 bytes); ficam as teclas padrao"}},
    };
    keymap def;
    keys_default(&def);
    // Each case gets its own folder and file; standard error is captured only around keys_load.
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        std::string dir = scratch_dir() + "/";
        write_file(dir + KEYS_FILE, bytes(c.text.begin(), c.text.end()));
        testing::internal::CaptureStderr();
        int clean = keys_load(dir.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        // Every action is checked, not just the changed ones, so a bad line that moved some other
        // entry also fails.
        for (int a = 0; a < ACT_COUNT; a++) {
            std::string want = entry(&def, a);
            for (const auto &ch : c.changed)
                if (ch.first == a) want = ch.second;
            EXPECT_EQ(entry(keys_now(), a), want) << act_name(a);
        }
        // The search goes on from the last match, so the messages must appear in the listed order.
        size_t at = 0;
        for (const auto &s : c.said) {
            at = err.find(s, at);
            EXPECT_NE(at, std::string::npos) << "no \"" << s << "\" in:\n" << err;
        }
        // keys_load reports a clean load exactly when it printed nothing.
        EXPECT_EQ(clean, err.empty()) << err;
        if (c.said.empty()) {
            EXPECT_EQ(err, "");
        }
    }
}

// The template is the defaults with their explanation; it is never written over anything.
TEST_F(Keymap, TemplateReadsBackAsTheDefaultsAndIsNeverWrittenOver) {
    std::string dir = scratch_dir() + "/";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(keys_template(dir.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    // The message names the full path of the template it wrote.
    EXPECT_NE(err.find("Modelo das teclas gravado em " + dir + "teclas.txt"), std::string::npos) << err;
    std::string text = read_text(dir + KEYS_FILE);
    EXPECT_NE(text.find("\n# "), std::string::npos) << "commented";
    testing::internal::CaptureStderr();
    // Reading the template back prints nothing and gives a map equal to the defaults.
    EXPECT_TRUE(keys_load(dir.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    keymap def;
    keys_default(&def);
    EXPECT_TRUE(keys_same(keys_now(), &def));

    // An existing file is never overwritten: the call fails, says so, and the text stays byte for
    // byte.
    write_file(dir + KEYS_FILE, bytes{'a', ' ', '=', ' ', 'c', '\n'});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(keys_template(dir.c_str()));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Ja existe " + dir + "teclas.txt; nao escrevo por cima"), std::string::npos) << err;
    EXPECT_EQ(read_text(dir + KEYS_FILE), "a = c\n");

    // a dangling link is somebody's too; writing would go through it
    std::string other = scratch_dir() + "/";
    // A link to a missing file also counts as existing: the call fails and the link's target is
    // not created.
    fs::create_symlink(other + "nada", other + KEYS_FILE);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(keys_template(other.c_str()));
    // The capture is ended and its text dropped, so the next capture starts clean.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(other + "nada"));

    testing::internal::CaptureStderr();
    // An empty folder name is refused with its own message.
    EXPECT_FALSE(keys_template(""));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Sem pasta de dados"), std::string::npos);
}

// A folder where the file should be is no file: said once, and the defaults play.
TEST_F(Keymap, AFileThatCannotBeReadLeavesTheDefaults) {
    std::string dir = scratch_dir() + "/";
    // A directory under the file's name cannot be read: keys_load fails, prints one message, and
    // the defaults stay in use.
    fs::create_directories(dir + KEYS_FILE);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(keys_load(dir.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Nao consegui ler " + dir + "teclas.txt; ficam as teclas padrao"), std::string::npos) << err;
    keymap def;
    keys_default(&def);
    EXPECT_TRUE(keys_same(keys_now(), &def));
}

// A dropped key is no key until it has been let go; a pad button acts once per press.
TEST_F(Keymap, DroppedKeysWaitForTheirReleaseAndPadPressesActOnce) {
    // After keys_drop, X held gives neither a button nor an action; only a release and a fresh
    // press bring BTN_A back.
    keys_drop(letter('x'));
    held = {letter('x')};
    EXPECT_EQ(keys_buttons(held_down, 0, nullptr), 0);
    EXPECT_EQ(keys_action(letter('x'), 0, 1), -1);
    held.clear();
    EXPECT_EQ(keys_buttons(held_down, 0, nullptr), 0);
    held = {letter('x')};
    EXPECT_EQ(keys_buttons(held_down, 0, nullptr), BTN_A) << "pressed again after its release";

    std::string dir = scratch_dir() + "/";
    // Pause also on pad_lb, and the screenshot entry also on pad_r3, so pad presses have actions
    // to report.
    std::string text = "pausa = p pad_lb\nimagem = f12 pad_r3\n";
    write_file(dir + KEYS_FILE, bytes(text.begin(), text.end()));
    ASSERT_TRUE(keys_load(dir.c_str()));
    // lb and r3 differ from none only in their second field.
    pad_snap none = {1, 0, 0, 0, 0, 0}, lb = {1, 0x0100, 0, 0, 0, 0}, r3 = {1, 0x0080, 0, 0, 0, 0};
    // keys_pad_pressed returns a bit per action, 1 << action, only on a press; it remembers the
    // previous snapshot, so the order of these calls is what is being tested.
    EXPECT_EQ(keys_pad_pressed(&none), 0u);
    EXPECT_EQ(keys_pad_pressed(&lb), 1u << ACT_PAUSE);
    EXPECT_EQ(keys_pad_pressed(&lb), 0u) << "held, not pressed again";
    EXPECT_EQ(keys_pad_pressed(&none), 0u);
    EXPECT_EQ(keys_pad_pressed(&lb), 1u << ACT_PAUSE) << "pressed again";
    // Going from lb to r3 releases one binding and presses another: only ACT_SHOT fires.
    EXPECT_EQ(keys_pad_pressed(&r3), 1u << ACT_SHOT) << "one let go, another pressed";
    // A pad button bound to an action produces no controller button.
    EXPECT_EQ(keys_buttons(nullptr, 0, &lb), 0) << "the run's buttons press no controller button";
    // Leaves the remembered pad snapshot at no buttons pressed, so a later test's first press
    // counts as new.
    keys_pad_pressed(&none);
}
