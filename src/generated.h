// generated: the 6502 interpreter and the table of natively compiled blocks for one ROM.
// The blocks come from a separate unit chosen at build time; the shipped one is empty.
#pragma once
#include <cstdint>

#include "bus.h"

// A native block: the instructions from pc on, as the interpreter would run them, compiled for
// one ROM. The contract every block keeps, whoever made it:
// - It receives the address it is entered at, one its table lists for the PRG byte mapped
//   there now, and returns the address of the next instruction not run, as step does. An
//   address it has no code for it returns unchanged, having done nothing.
// - It works on the shared CPU state (A, X, Y, S, the flags, ram), reaches the devices and PRG
//   RAM only as rd_io and wr would (bus.h decides which addresses), and pushes and pulls on
//   page 1 of ram directly. Its instructions' bytes are built in, so with Game Genie codes in
//   force the Runner runs no block.
// - It adds every cycle it stands for to cyc. Before an access that reaches a device or the
//   board (which may see the time), it hands its cycles so far to the units' account with
//   take_cycles, as the Runner does between two instructions; there, once vertical blank is
//   reached or an NMI is asked for (frame_done, nmi_pending), it returns the address of the
//   instruction that was about to make the access, without making it.
// - It returns after the instruction whose cycles, counted since the last hand-over, reach
//   vertical blank (owed_vbl - owed: the units get them all at once and draw the frame there);
//   after a write to a device that asked for an NMI, or to the board at $8000 and above (the
//   windows may have changed under it); and at RTS, RTI, BRK and JMP (ind), whose targets it
//   does not know. A jump or branch out of its own code returns the target.
// - It may count the rounds of a waiting or delay loop with spin_count, delay_count and
//   delay_poll_count instead of running them, as the interpreter does.
// The helpers that keep this contract for the recompiler's units are in block.h.
typedef uint16_t (*blk_t)(uint16_t pc);

extern const uint32_t PRG_SIZE; // PRG bytes of the ROM the blocks were made for, 0 for none
extern const uint32_t PRG_HASH; // FNV-1a of that PRG
extern const uint16_t blk_pc[]; // per PRG offset: the address a block was made to run at
extern const blk_t blk_fn[];    // per PRG offset: the block, or null

// The block made for pc ($8000 and above) as the PRG is mapped now, or null: keyed by the PRG
// offset, so bank switching is followed, and by the address, so a block made for one window
// does not run where the same bytes are seen through the other. The Runner and the
// interpreter's loop both look blocks up here.
static inline blk_t block_at(uint16_t pc, uint32_t off) {
    return off < PRG_SIZE && blk_pc[off] == pc ? blk_fn[off] : nullptr;
}
static inline blk_t block_for(uint16_t pc) { return pc >= PRG_BASE ? block_at(pc, prg_offset(pc)) : nullptr; }

// BRK, RTI, RTS and JMP (ind): where they go is known only when they run, so descent stops at
// them and a block returns after them.
static inline int ends_block(uint8_t op) { return op == 0x00 || op == 0x40 || op == 0x60 || op == 0x6C; }

// The block at offset off worth entering at pc: none where it would run only an instruction that
// ends it, which the interpreter runs as cheaply without handing over there and back.
static inline blk_t block_to_run(uint16_t pc, uint32_t off) {
    blk_t fn = block_at(pc, off);
    return fn && !ends_block(prg[off]) ? fn : nullptr;
}
static inline blk_t block_worth(uint16_t pc) { return pc >= PRG_BASE ? block_to_run(pc, prg_offset(pc)) : nullptr; }

// The same answer for every address a window can show, made once when a native program's blocks
// are chosen (blocks_ready): per window, then per PRG offset, 1 where block_to_run gives a block.
// The interpreter's loop asks at every instruction it fetches from the PRG, where a lookup in the
// tables above cost more than the instruction's own work on code that has no block.
extern uint8_t *blk_enter;
int blocks_ready(void); // 0 when there is no memory for the table
static inline const uint8_t *enter_at(int window, const uint8_t *win) {
    return blk_enter + (window ? PRG_SIZE : 0) + (win - prg);
}

// The instruction set's facts, one table each, read by the interpreter, the recompiler and
// the tests alike.
enum { M_IMP, M_ACC, M_IMM, M_ZP, M_ZPX, M_ZPY, M_ABS, M_ABX, M_ABY, M_IND, M_IZX, M_IZY, M_REL, M_NOF };
extern const uint8_t OPLEN[256];  // instruction length in bytes, 1 for unofficial opcodes
extern const uint8_t OPCYC[256];  // base cycles
extern const uint8_t OPPG[256];   // 1: an indexed read crossing a page costs a cycle more
extern const uint8_t OPMODE[256]; // addressing mode, M_NOF for unofficial opcodes
extern const char OPNAME[256][4]; // mnemonic, "???" for unofficial opcodes

extern uint32_t touched; // counts the interpreter's writes and device reads but $2002, for its waiting loops

// Loops counted instead of run, by the interpreter and the native blocks alike, through the
// same two functions. A waiting loop's rounds repeat a state; what its last look saw:
struct spin_look {
    uint64_t at;   // cyc_total + owed + cyc then
    uint64_t regs; // regs_word() then
    uint32_t key;  // ppu_status_key() then, for a loop that polls $2002
    uint32_t n;    // rounds since the loop was entered; it is looked at when n is a power of two
};
// At the jump back of a round that read nothing but $2002 (polled 1), work RAM and the PRG,
// and wrote nothing: adds to cyc the further rounds that must end as this one did.
void spin_count(spin_look *l, int polled);

// A delay loop's round counts X or Y by one, changes nothing else, and goes back on that
// register's N or Z flag: its rounds ahead are known from the register alone. A polling one
// first reads $2002 and may leave on what it read, before it counts: a wait with a timeout.
struct delay_loop {
    uint8_t reg;  // 0 X, 1 Y
    uint8_t up;   // 1 counts up, 0 down
    uint8_t br;   // the branch opcode that closes it
    uint8_t per;  // cycles of a round that goes back
    uint8_t edge; // the first value the counter reaches on which the branch falls through
    uint8_t poll; // 1 when the round begins with a read of $2002
};
// 1 when the instructions from t to the branch at p, whose bytes begin at code, make one
uint8_t delay_shape(const uint8_t *code, uint16_t t, uint16_t p, delay_loop *d);
// After a round that went back: the rounds that surely go back too, and end before vertical
// blank, counted into the register, its N and Z flags and cyc.
void delay_count(const delay_loop *d);
// The same for a polling delay loop, looked at as a waiting loop is: once two looks saw the
// same $2002 and the same registers but the counter and its flags, rounds are counted up to
// the picture unit's next status event too.
void delay_poll_count(spin_look *l, const delay_loop *d);

uint16_t step(uint16_t pc);
void unofficial(uint8_t op, uint16_t pc); // an unofficial opcode met at pc: warned of once per value
uint16_t run_cpu(uint16_t pc);            // steps from pc until vertical blank or an NMI request
uint16_t run_to_block(uint16_t pc);       // as run_cpu, and also stops at a PC that has a native block
extern uint32_t run_steps;                // instructions run_to_block has run
uint16_t run_native(uint16_t pc);         // as run_to_block, and runs the blocks it stops at too
// Near vertical blank, a block hands the instructions from pc on to the interpreter, one at a time
// as the Runner dispatches them, up to the one whose cycles reach it or that asks for an NMI; c
// is the block's cycle count. Returns where they stopped, for the block to return.
uint16_t near_limit(uint32_t c, uint16_t pc);
void cpu_power(void);
