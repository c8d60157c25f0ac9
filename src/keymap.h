// keymap: the player's keys and pad buttons for controller 1 and the run's own keys, read from a
// text file; the same names on every layer. Leaves out the key codes of any window system.
#pragma once
#include <cstddef>
#include <cstdint>

// Inputs by name, the same on every layer: keyboard keys first, then the game pad's parts.
// Letters and digits are where the layout puts them; the other keys are places on the board.
enum {
    K_NONE,
    K_A,               // ..K_A + 25: the letters
    K_0 = K_A + 26,    // ..K_0 + 9: the digits of the main block
    K_F1 = K_0 + 10,   // ..K_F1 + 11
    K_KP0 = K_F1 + 12, // ..K_KP0 + 9: the numeric keypad's digits
    K_UP = K_KP0 + 10,
    K_DOWN,
    K_LEFT,
    K_RIGHT,
    K_ENTER,
    K_KP_ENTER,
    K_SPACE,
    K_TAB,
    K_BACKSPACE,
    K_LSHIFT,
    K_RSHIFT,
    K_PAUSE,
    K_GRAVE, // the key left of 1
    K_INSERT,
    K_DELETE,
    K_HOME,
    K_END,
    K_PGUP,
    K_PGDN,
    KEY_COUNT,
    J_A = KEY_COUNT, // the pad's buttons by their place, as XInput names them
    J_B,
    J_X,
    J_Y,
    J_BACK,
    J_START,
    J_UP,
    J_DOWN,
    J_LEFT,
    J_RIGHT,
    J_LB,
    J_RB,
    J_LT,
    J_RT,
    J_L3,
    J_R3,
    J_STICK_UP, // the left stick past 12000 either way
    J_STICK_DOWN,
    J_STICK_LEFT,
    J_STICK_RIGHT,
    INPUT_COUNT
};

// What an input does: the eight controller buttons in the controller byte's bit order, then the run's keys
enum {
    ACT_A,
    ACT_B,
    ACT_SELECT,
    ACT_START,
    ACT_UP,
    ACT_DOWN,
    ACT_LEFT,
    ACT_RIGHT,
    ACT_PAUSE,
    ACT_ADVANCE,
    ACT_FAST,
    ACT_REWIND,
    ACT_MUTE,
    ACT_SAVE,
    ACT_LOAD,
    ACT_SLOT0, // ..ACT_SLOT0 + 9
    ACT_SHOT = ACT_SLOT0 + 10,
    ACT_OPEN,
    ACT_RESTART,
    ACT_FULL,
    ACT_COUNT
};

enum { KM_CTRL = 1, KM_ALT = 2 };
enum { BINDS_MAX = 8 };         // inputs one entry takes at most
enum { KEYS_LINE_MAX = 200 };   // characters of a line, its end not counted
enum { KEYS_FILE_MAX = 65536 }; // bytes of a whole file

struct keybind {
    uint8_t in;   // K_ or J_ value
    uint8_t mods; // KM_ bits that must be held with it
};

struct keymap {
    keybind b[ACT_COUNT][BINDS_MAX];
    uint8_t n[ACT_COUNT];
};

// The game pad as one frame sees it
struct pad_snap {
    int ok; // a pad is there and answered
    uint16_t
        buttons; // XInput's button bits (PAD_ in desk.h, shoulders 0x0100 and 0x0200, stick clicks 0x0040 and 0x0080)
    int lx, ly;  // the left stick, Y up
    int lt, rt;  // the triggers past the layer's threshold, 0 or 1
};

extern const char KEYS_FILE[];     // the file's name in the data folder
extern const char KEYS_DEFAULTS[]; // the default entries, one a line, as the file writes them

const char *key_name(int in);
const char *act_name(int act);
void keys_default(keymap *m);
int keys_parse(const char *text, size_t n, const char *fname, keymap *m); // bad lines, each told on stderr
int keys_same(const keymap *a, const keymap *b);
int keys_entry_text(const keymap *m, int act, char *out, int cap); // "x pad_b pad_y"

// The map in use: the defaults until keys_use gives another
const keymap *keys_now(void);
void keys_use(const keymap *m);
int keys_load(const char *dir);     // reads dir's file when there is one; 0 when it had bad lines
int keys_template(const char *dir); // writes the commented file, never over one; 0 with a message

// What the map makes of the inputs. down answers for keyboard keys (null when the window has no
// focus); a key that was down when dropped counts as up until it has been let go.
int keys_action(int key, int mods, int loose);                           // the ACT_ a key's press does, -1 for none
uint8_t keys_buttons(int (*down)(int key), int mods, const pad_snap *p); // BTN_ bits, opposites not cancelled
int keys_held(int act, int (*down)(int key), int mods, const pad_snap *p);
uint32_t keys_pad_pressed(const pad_snap *p); // ACT_ bits whose pad input went down since the last call
void keys_drop(int key);
void keys_drop_held(int (*down)(int key));
void keys_up(int key); // the key was let go
