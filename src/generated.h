// generated: the 6502 interpreter and the table of natively compiled blocks for one ROM.
// The blocks come from a separate unit chosen at build time; the shipped one is empty.
#pragma once
#include <cstdint>

typedef uint16_t (*blk_t)(uint16_t pc);

extern const uint32_t PRG_SIZE;  // PRG bytes of the ROM the blocks were made for, 0 for none
extern const uint32_t PRG_HASH;  // FNV-1a of that PRG
extern const uint16_t blk_pc[];  // per PRG offset: the address a block was made to run at
extern const blk_t blk_fn[];     // per PRG offset: the block, or null

// The instruction set's facts, one table each, read by the interpreter, the recompiler and
// the tests alike.
enum { M_IMP, M_ACC, M_IMM, M_ZP, M_ZPX, M_ZPY, M_ABS, M_ABX, M_ABY, M_IND, M_IZX, M_IZY, M_REL, M_NOF };
extern const uint8_t OPLEN[256];    // instruction length in bytes, 1 for unofficial opcodes
extern const uint8_t OPCYC[256];    // base cycles
extern const uint8_t OPPG[256];     // 1: an indexed read crossing a page costs a cycle more
extern const uint8_t OPMODE[256];   // addressing mode, M_NOF for unofficial opcodes
extern const char OPNAME[256][4];   // mnemonic, "???" for unofficial opcodes

extern uint32_t touched;  // counts the interpreter's writes and device reads but $2002, for its waiting loops

uint16_t step(uint16_t pc);
uint16_t run_cpu(uint16_t pc);  // steps from pc until vertical blank or an NMI request
uint16_t run_to_block(uint16_t pc);  // as run_cpu, and also stops at a PC that has a native block
extern uint32_t run_steps;           // instructions run_to_block has run
void cpu_power(void);
