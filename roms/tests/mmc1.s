; MMC1 with 128 KB of PRG and 8 KB of CHR RAM: the serial port (bit 7 reset, five writes,
; the fifth write's address choosing the register), every PRG mode, the CHR 4 KB and
; 8 KB modes, bank numbers past the end of the board, and the mirroring control.
; Each PRG bank carries its own number at offset $3FF0, read through $BFF0 and $FFF0.

.include "nes.inc"
INES_HEADER 8, 0, 1, 0
.include "test.inc"
.include "ppuio.inc"

.import __RAMCODE_LOAD__, __RAMCODE_RUN__, __RAMCODE_SIZE__

.segment "ZEROPAGE"
mm_ptr:  .res 2        ; low byte 0: the page that a serial load writes to
pr_ctrl: .res 1
pr_prg:  .res 1
tag_lo:  .res 1        ; bank number seen at $8000
tag_hi:  .res 1        ; bank number seen at $C000
row:     .res 1

TAG_LO = $BFF0
TAG_HI = $FFF0

.macro BANK_TAG n
  .segment .sprintf("BANK%d", n)
  .res $3FF0, $FF
  .byte n
.endmacro
BANK_TAG 0
BANK_TAG 1
BANK_TAG 2
BANK_TAG 3
BANK_TAG 4
BANK_TAG 5
BANK_TAG 6
.segment "BANK7"
  .byte 7

; ---------------------------------------------------------------------------------------
; Runs from RAM: while a mode other than 11 is in force the last bank may leave $C000.
.segment "RAMCODE"

; Loads the five low bits of A into the register whose page is X, bit 0 first.
load_reg:
  stx mm_ptr+1
  ldx #5
  ldy #0
@bit:
  sta (mm_ptr),y
  lsr a
  dex
  bne @bit
  rts

; Sets mm_prg = pr_prg and mm_ctrl = pr_ctrl, notes the banks at $8000 and $C000, and
; returns to mode 11 so that the code in the last bank is back before the RTS.
probe:
  lda pr_prg
  ldx #$E0
  jsr load_reg
  lda pr_ctrl
  ldx #$80
  jsr load_reg
  lda TAG_LO
  sta tag_lo
  lda TAG_HI
  sta tag_hi
  lda #$0C
  ldx #$80
  jmp load_reg

; ---------------------------------------------------------------------------------------
.segment "CODE"

.macro LOAD reg_page, value
  lda #value
  ldx #reg_page
  jsr load_reg
.endmacro

REG_CTRL = $80
REG_CHR0 = $A0
REG_CHR1 = $C0
REG_PRG  = $E0

reset:
  TEST_START
  ldx #0
@copy:
  lda __RAMCODE_LOAD__,x
  sta __RAMCODE_RUN__,x
  inx
  cpx #<__RAMCODE_SIZE__
  bne @copy
  lda #0
  sta mm_ptr

  ; power-on state: mode 11 with bank 0 at $8000
  lda TAG_LO
  EXPECT 0, 1, "MMC1 ao ligar: $8000 deveria mostrar o banco 0"
  lda TAG_HI
  EXPECT 7, 2, "MMC1 ao ligar: $C000 deveria mostrar o ultimo banco"

  ; five writes, the first one's bit 0 lands in bit 0
  lda #1
  sta $E000
  lda #0
  sta $E000
  sta $E000
  sta $E000
  sta $E000
  lda TAG_LO
  EXPECT 1, 3, "porta serial: 1,0,0,0,0 em $E000 deveria escolher o banco 1"

  ; only bit 0 of each value counts: bits 0,1,1,0,1 make $16, bank 6 of 8
  lda #$7E
  sta $E000
  lda #$03
  sta $E000
  lda #$7F
  sta $E000
  lda #$40
  sta $E000
  lda #$01
  sta $E000
  lda TAG_LO
  EXPECT 6, 4, "porta serial: so o bit 0 de cada escrita deveria contar"

  ; only the fifth write's address matters: four at $8000, the fifth at $E000 loads mm_prg
  lda #1
  sta $8000
  sta $8000
  lda #0
  sta $8000
  sta $8000
  sta $E000
  lda TAG_LO
  EXPECT 3, 5, "porta serial: a quinta escrita em $E000 deveria carregar o banco PRG"
  ; four at $E000, the fifth at $A000 loads mm_chr0 and leaves the PRG bank alone
  lda #1
  sta $E000
  sta $E000
  sta $E000
  sta $E000
  sta $A000
  lda TAG_LO
  EXPECT 3, 6, "porta serial: a quinta escrita em $A000 mudou o banco PRG"
  ; the last address of the $E000 range
  lda #0
  sta $8000
  lda #1
  sta $8000
  lda #0
  sta $8000
  sta $8000
  sta $FFFF
  lda TAG_LO
  EXPECT 2, 7, "porta serial: a quinta escrita em $FFFF deveria carregar o banco PRG"

  ; mm_ctrl through $9FFF: mode 10 with P = 7 keeps this code at $C000, shows bank 0 at $8000
  LOAD REG_PRG, 7
  lda #0
  sta $8000
  lda #1
  sta $8000
  lda #0
  sta $8000
  lda #1
  sta $8000
  lda #0
  sta $9FFF
  lda TAG_LO
  EXPECT 0, 8, "porta serial: $0A em $9FFF deveria pedir o modo 10 (banco 0 em $8000)"

  ; a write with bit 7 set: mode 11 at once, the other control bits kept
  lda #$80
  sta $C123
  lda TAG_LO
  EXPECT 7, 9, "reset pelo bit 7: deveria voltar ao modo 11 (banco P em $8000)"
  lda #$11
  ldx #$20
  ldy #$80
  jsr ppu_poke
  lda #$22
  ldx #$24
  jsr ppu_poke
  ldx #$28
  jsr ppu_peek
  EXPECT $11, 10, "reset pelo bit 7: o espelhamento vertical deveria continuar"
  ldx #$20
  jsr ppu_peek
  EXPECT $11, 11, "reset pelo bit 7: o espelhamento vertical deveria continuar ($2000)"

  ; three bits, a reset, then five new bits: the three are lost
  lda #1
  sta $E000
  sta $E000
  sta $E000
  lda #$80
  sta $E000
  lda #0
  sta $E000
  lda #1
  sta $E000
  lda #0
  sta $E000
  sta $E000
  sta $E000
  lda TAG_LO
  EXPECT 2, 12, "reset pelo bit 7: os bits escritos antes deveriam ser perdidos"

  ; every PRG mode, and bank numbers that wrap around the eight banks
  lda #0
  sta row
  inc t_has_idx
@mode:
  lda row
  sta t_idx
  asl a
  asl a
  tay
  lda prg_cases,y
  sta pr_ctrl
  lda prg_cases+1,y
  sta pr_prg
  jsr probe
  lda row
  asl a
  asl a
  tay
  lda tag_lo
  EXPECT_VAR {prg_cases+2,y}, 20, "modo PRG: banco errado em $8000"
  lda row
  asl a
  asl a
  tay
  lda tag_hi
  EXPECT_VAR {prg_cases+3,y}, 21, "modo PRG: banco errado em $C000"
  inc row
  lda row
  cmp #PRG_CASES
  beq @modes_done
  jmp @mode
@modes_done:
  lda #0
  sta t_has_idx

  ; PRG RAM stays enabled with bit 4 of mm_prg set
  LOAD REG_PRG, $10
  lda #$5A
  sta $6100
  lda $6100
  EXPECT $5A, 22, "PRG RAM: deveria ficar ligada com o bit 4 do registro PRG"

  ; CHR: tag each 4 KB half of the CHR RAM while the 8 KB mode maps it straight
  LOAD REG_CTRL, $0C
  LOAD REG_CHR0, 0
  LOAD REG_CHR1, 0
  lda #$A0
  ldx #$00
  ldy #$00
  jsr ppu_poke
  lda #$B1
  ldx #$10
  jsr ppu_poke
  ldx #$00
  jsr ppu_peek
  EXPECT $A0, 30, "CHR 8 KB: $0000 nao guardou o byte escrito"
  ldx #$10
  jsr ppu_peek
  EXPECT $B1, 31, "CHR 8 KB: $1000 nao guardou o byte escrito"

  ; 4 KB mode, swapped halves
  LOAD REG_CTRL, $1C
  LOAD REG_CHR0, 1
  LOAD REG_CHR1, 0
  ldx #$00
  ldy #$00
  jsr ppu_peek
  EXPECT $B1, 32, "CHR 4 KB: banco 1 em $0000 deveria mostrar a segunda metade"
  ldx #$10
  jsr ppu_peek
  EXPECT $A0, 33, "CHR 4 KB: banco 0 em $1000 deveria mostrar a primeira metade"
  ; banks 3 and 2 of a board with two wrap to 1 and 0
  LOAD REG_CHR0, 3
  LOAD REG_CHR1, 2
  ldx #$00
  jsr ppu_peek
  EXPECT $B1, 34, "CHR 4 KB: banco 3 deveria dar a volta ate o banco 1"
  ldx #$10
  jsr ppu_peek
  EXPECT $A0, 35, "CHR 4 KB: banco 2 deveria dar a volta ate o banco 0"
  ; the same bank in both windows
  LOAD REG_CHR0, 0
  LOAD REG_CHR1, 0
  ldx #$10
  jsr ppu_peek
  EXPECT $A0, 36, "CHR 4 KB: banco 0 nas duas janelas"
  ; a write through a window lands in the bank it shows
  LOAD REG_CHR0, 1
  lda #$C3
  ldx #$00
  ldy #$00
  jsr ppu_poke
  LOAD REG_CHR0, 0
  LOAD REG_CHR1, 1
  ldx #$10
  jsr ppu_peek
  EXPECT $C3, 37, "CHR 4 KB: escrita pela janela do banco 1 nao chegou ao banco 1"
  ldx #$00
  jsr ppu_peek
  EXPECT $A0, 38, "CHR 4 KB: escrita pela janela do banco 1 mudou o banco 0"

  ; 8 KB mode: bit 0 of mm_chr0 ignored, mm_chr1 ignored
  LOAD REG_CHR0, 1
  LOAD REG_CHR1, 0
  LOAD REG_CTRL, $0C
  ldx #$00
  jsr ppu_peek
  EXPECT $A0, 39, "CHR 8 KB: o bit 0 do banco deveria ser ignorado ($0000)"
  ldx #$10
  jsr ppu_peek
  EXPECT $C3, 40, "CHR 8 KB: $1000 deveria ser a segunda metade, qualquer que seja mm_chr1"
  LOAD REG_CHR0, 3
  ldx #$00
  jsr ppu_peek
  EXPECT $A0, 41, "CHR 8 KB: o par 2-3 deveria dar a volta ate 0-1"

  ; mirroring from the two low control bits
  LOAD REG_CTRL, $0C
  lda #$11
  ldx #$20
  ldy #$40
  jsr ppu_poke
  ldx #$2C
  jsr ppu_peek
  EXPECT $11, 50, "tela unica (primeira): $2C00 deveria ser a mesma RAM que $2000"
  LOAD REG_CTRL, $0D
  lda #$22
  ldx #$20
  ldy #$40
  jsr ppu_poke
  ldx #$24
  jsr ppu_peek
  EXPECT $22, 51, "tela unica (segunda): $2400 deveria ser a mesma RAM que $2000"
  LOAD REG_CTRL, $0E
  ldx #$20
  ldy #$40
  jsr ppu_peek
  EXPECT $11, 52, "vertical: $2000 deveria ser o primeiro KB"
  ldx #$24
  jsr ppu_peek
  EXPECT $22, 53, "vertical: $2400 deveria ser o segundo KB"
  ldx #$28
  jsr ppu_peek
  EXPECT $11, 54, "vertical: $2800 deveria ser o primeiro KB"
  ldx #$2C
  jsr ppu_peek
  EXPECT $22, 55, "vertical: $2C00 deveria ser o segundo KB"
  LOAD REG_CTRL, $0F
  ldx #$24
  ldy #$40
  jsr ppu_peek
  EXPECT $11, 56, "horizontal: $2400 deveria ser o primeiro KB"
  ldx #$28
  jsr ppu_peek
  EXPECT $22, 57, "horizontal: $2800 deveria ser o segundo KB"
  LOAD REG_CTRL, $0C
  ldx #$24
  ldy #$40
  jsr ppu_peek
  EXPECT $11, 58, "tela unica (primeira): $2400 deveria ser o primeiro KB"

  PASS "MMC1: todos os testes passaram"

nmi:
  rti

.segment "RODATA"
; control value, PRG register, bank expected at $8000, bank expected at $C000
prg_cases:
  .byte $00, 5,   4, 5     ; 32 KB: bit 0 of the bank ignored
  .byte $04, 5,   4, 5     ; 32 KB, the other encoding
  .byte $00, 2,   2, 3
  .byte $08, 3,   0, 3     ; first bank fixed at $8000
  .byte $0C, 3,   3, 7     ; last bank fixed at $C000
  .byte $0C, 9,   1, 7     ; 9 of 8 banks wraps to 1
  .byte $0C, $0F, 7, 7
  .byte $08, 13,  0, 5
  .byte $00, 14,  6, 7
  .byte $04, $0B, 2, 3
  .byte $0C, $12, 2, 7     ; bit 4 has no effect
  .byte $08, 0,   0, 0
PRG_CASES = (* - prg_cases) / 4

.segment "VECTORS"
  .word nmi, reset, unexpected
