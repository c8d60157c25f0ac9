// core: the cartridge (the iNES loader, the NROM and MMC1 boards), the CPU bus and the CPU state.
// Leaves out the Runner (runner), the instruction set (generated), the picture and sound units.
#pragma once
#include <cstddef>
#include <cstdint>

// the machine's numbers that more than one module needs
const uint32_t CPU_HZ = 1789773;        // CPU cycles per second
const uint32_t OAM_DMA_CYCLES = 513;    // a $4014 write holds the CPU this long
const uint32_t SAVE_PERIOD = 300;       // frames between two writes of a battery save
const uint32_t FNV_BASIS = 0x811C9DC5u; // 32-bit FNV-1a, one byte at a time
const uint32_t FNV_PRIME = 16777619u;
// the largest ROM file taken: trainer, 255 PRG and 255 CHR units of the original header
const long long ROM_MAX = 16 + 512 + 255 * 16384LL + 255 * 8192LL;

// controller 1's bits, as pad_state holds them and the port shifts them out
enum {
    BTN_A = 0x01,
    BTN_B = 0x02,
    BTN_SELECT = 0x04,
    BTN_START = 0x08,
    BTN_UP = 0x10,
    BTN_DOWN = 0x20,
    BTN_LEFT = 0x40,
    BTN_RIGHT = 0x80
};

// CPU state, shared with the interpreter and the native blocks
extern uint8_t A, X, Y, S;             // accumulator, index registers, stack pointer
extern uint8_t fN, fV, fD, fZ, fC, fI; // flags, one byte each, 0 or 1
extern uint32_t cyc;                   // cycles consumed since the Runner last took them
extern uint8_t ram[2048];              // work RAM; page 1 is the stack
extern uint16_t PC;                    // the program counter between two dispatches

// cartridge, set by load_rom
extern uint8_t *prg;         // first PRG ROM byte
extern uint32_t prg_size;    // PRG ROM bytes
extern uint8_t *chr;         // first CHR byte (ROM in the image, or CHR RAM)
extern uint32_t chr_size;    // CHR bytes
extern int mapper;           // 0 or 1 once accepted
extern int battery;          // PRG RAM is saved
extern uint8_t prgram[8192]; // PRG RAM at $6000-$7FFF
extern int sram_dirty;       // PRG RAM written since the last save
extern uint8_t *prg_win[2];  // PRG seen at $8000 and $C000
extern uint8_t pad_state;    // controller 1, one BTN_ bit each

// The units are handed their cycles late, shared by the Runner and the interpreter's loop
extern uint32_t owed;      // cycles of finished instructions not yet handed to the units
extern uint32_t owed_vbl;  // owed at which the picture unit reaches vertical blank
extern uint64_t cyc_total; // cycles handed to the units since reset
void catch_up(void);       // hands the units what is owed
uint32_t cyc_vbl(void);    // the value of owed at which vertical blank begins

// an instruction is done: its cycles go to the units' account, which is settled at vertical blank
inline void take_cycles(void) {
    owed += cyc;
    cyc = 0;
    if (owed >= owed_vbl) catch_up();
}

int rd(int a);
int rd_io(int a); // rd of $2000-$5FFF
void wr(int a, int v);
void core_reset(void); // the CPU, work RAM, the board's registers and the port as at power-on

// What an iNES header (the original form or NES 2.0) says of the cartridge.
struct ines_hdr {
    int mapper;            // board number, with NES 2.0's high bits
    uint64_t prg_size;     // PRG ROM bytes
    uint64_t chr_size;     // CHR ROM bytes; 0: the board has 8 KB of CHR RAM
    uint32_t start;        // file offset of the PRG, after the trainer if there is one
    int vertical, battery; // byte 6's flags
};
const uint32_t INES_HEAD = 16;                  // header bytes
int ines_read(const uint8_t *h, ines_hdr *out); // 0 when the 16 bytes are no iNES header
int load_rom(const char *path);
int load_path(const char *path, char *rom, size_t romsz); // load_rom of a copy of path kept in rom
extern char load_why[200];                                // why load_rom last refused a ROM, as it said on stderr
const uint8_t *cart_image(size_t *len);                   // the accepted file, as loaded
void cart_apply(void);                                    // the windows after the board's registers

uint32_t fnv1a(const uint8_t *p, size_t n, uint32_t h);
uint32_t prg_hash(void); // FNV-1a of the running game's PRG
// A picture (256 x 240, 0xFFRRGGBB) as others take it. Its two hashes are both published and
// hash differently: the exit line's FNV-1a of its bytes, and the frame log's word-wide hash,
// cheap enough for every frame; a change to either would change every recorded reference.
uint32_t fb_hash(const uint32_t *p);             // FNV-1a of a picture, each pixel's bytes from the lowest
uint32_t log_hash(const uint32_t *p, size_t n);  // the frame log's hash of n pixels
void pic_rgb(const uint32_t *pic, uint8_t *rgb); // rows of red, green and blue bytes, 3 a pixel
