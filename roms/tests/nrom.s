; NROM-128: one 16 KB PRG bank seen at both $8000 and $C000, fixed nametable mirroring
; from the header, CHR ROM that ignores writes, and a board that ignores writes to ROM.
; Built twice, with VERTICAL=1 and VERTICAL=0, to check both mirrorings.

.include "nes.inc"

.ifndef VERTICAL
  VERTICAL = 1
.endif
.if VERTICAL
  INES_HEADER 1, 1, 0, HDR_VERTICAL
.else
  INES_HEADER 1, 1, 0, 0
.endif

.include "test.inc"
.include "ppuio.inc"

.segment "ZEROPAGE"
lo_ptr: .res 2
hi_ptr: .res 2

.segment "CODE"

reset:
  TEST_START

  ; Every byte of $8000-$BFFF must equal the byte $4000 above it.
  lda #0
  sta lo_ptr
  sta hi_ptr
  lda #$80
  sta lo_ptr+1
  lda #$C0
  sta hi_ptr+1
  sta t_idx
  inc t_has_idx
  ldy #0
@cmp:
  lda (hi_ptr),y
  sta t_exp
  lda (lo_ptr),y
  EXPECT_VAR t_exp, 1, "NROM-128: $8000-$BFFF nao repete $C000-$FFFF (indice: pagina de $C000)"
  iny
  bne @cmp
  inc lo_ptr+1
  inc hi_ptr+1
  lda hi_ptr+1
  sta t_idx
  bne @cmp
  dec t_has_idx

  ; Code runs from the lower copy as well.
  lda #0
  jsr probe_routine - $4000
  EXPECT $5A, 2, "NROM-128: rotina chamada pela copia em $8000 nao rodou"

  ; Writes to ROM reach no register: a bank-switching sequence changes nothing.
  lda #$80
  sta $8000
  ldx #5
@wr:
  lda #$01
  sta $E000
  sta $8000
  dex
  bne @wr
  lda marker
  EXPECT $C3, 3, "NROM: escrita em $8000-$FFFF mudou a ROM em $C000"
  lda marker - $4000
  EXPECT $C3, 4, "NROM: escrita em $8000-$FFFF mudou a ROM em $8000"

  ; Nametable mirroring: four writes at the same offset of each nametable, each later
  ; write landing on an earlier one where two nametables share RAM.
  lda #$11
  ldx #$21
  ldy #$55
  jsr ppu_poke
  lda #$22
  ldx #$25
  jsr ppu_poke
  lda #$33
  ldx #$29
  jsr ppu_poke
  lda #$44
  ldx #$2D
  jsr ppu_poke
.if VERTICAL
  ldx #$21
  jsr ppu_peek
  EXPECT $33, 10, "espelhamento vertical: $2000 nao e a mesma RAM que $2800"
  ldx #$25
  jsr ppu_peek
  EXPECT $44, 11, "espelhamento vertical: $2400 nao e a mesma RAM que $2C00"
  ldx #$29
  jsr ppu_peek
  EXPECT $33, 12, "espelhamento vertical: $2800 difere de $2000"
  ldx #$2D
  jsr ppu_peek
  EXPECT $44, 13, "espelhamento vertical: $2C00 difere de $2400"
  ldx #$31
  jsr ppu_peek
  EXPECT $33, 14, "espelhamento vertical: $3000 nao repete $2000"
.else
  ldx #$21
  jsr ppu_peek
  EXPECT $22, 10, "espelhamento horizontal: $2000 nao e a mesma RAM que $2400"
  ldx #$25
  jsr ppu_peek
  EXPECT $22, 11, "espelhamento horizontal: $2400 difere de $2000"
  ldx #$29
  jsr ppu_peek
  EXPECT $44, 12, "espelhamento horizontal: $2800 nao e a mesma RAM que $2C00"
  ldx #$2D
  jsr ppu_peek
  EXPECT $44, 13, "espelhamento horizontal: $2C00 difere de $2800"
  ldx #$35
  jsr ppu_peek
  EXPECT $22, 14, "espelhamento horizontal: $3400 nao repete $2400"
.endif

  ; CHR ROM: the pattern bytes read back as built, and a write to them is dropped.
  ldx #$00
  ldy #$10
  jsr ppu_peek
  EXPECT $A7, 20, "CHR ROM: byte $0010 lido errado"
  ldx #$1F
  ldy #$FF
  jsr ppu_peek
  EXPECT $3C, 21, "CHR ROM: byte $1FFF lido errado"
  lda #$00
  ldx #$00
  ldy #$10
  jsr ppu_poke
  jsr ppu_peek
  EXPECT $A7, 22, "CHR ROM: escrita por $2007 mudou a memoria de padroes"

  PASS "NROM: todos os testes passaram"

probe_routine:
  lda #$5A
  rts

nmi:
  rti

.segment "RODATA"
marker: .byte $C3

.segment "CHARS"
  .res $10, 0
  .byte $A7
  .res $1FFF - $11, 0
  .byte $3C

.segment "VECTORS"
  .word nmi, reset, unexpected
