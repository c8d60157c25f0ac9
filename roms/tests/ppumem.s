; Picture-unit memory through $2006/$2007: the one-read lag of the buffer, palette reads
; at once (with the nametable byte underneath going to the buffer), palette mirrors, all
; eight bits kept, address increments of 1 and 32, the $2002 read that resets the write
; toggle, $3000 mirroring $2000, the address wrap past $3FFF, and registers that read 0.
; NROM, CHR RAM, horizontal mirroring.

.include "nes.inc"
INES_HEADER 1, 0, 0, 0
.include "test.inc"
.include "ppuio.inc"

.segment "CODE"

.macro ADDR hi, lo
  bit PPUSTATUS
  lda #hi
  sta PPUADDR
  lda #lo
  sta PPUADDR
.endmacro

reset:
  TEST_START

  ; write-only registers read 0, whatever was written
  lda #$04
  sta PPUCTRL
  lda PPUCTRL
  EXPECT 0, 1, "$2000 deveria ler 0"
  lda #0
  sta PPUCTRL
  lda #$06
  sta PPUMASK
  lda PPUMASK
  EXPECT 0, 2, "$2001 deveria ler 0"
  lda #0
  sta PPUMASK
  lda #$55
  sta OAMADDR
  lda OAMADDR
  EXPECT 0, 3, "$2003 deveria ler 0"
  lda PPUSCROLL
  EXPECT 0, 4, "$2005 deveria ler 0"
  lda PPUADDR
  EXPECT 0, 5, "$2006 deveria ler 0"

  ; the read buffer lags by one
  ADDR $20, $00
  lda #$11
  sta PPUDATA
  lda #$22
  sta PPUDATA
  lda #$33
  sta PPUDATA
  ADDR $20, $01
  lda PPUDATA            ; fills the buffer with $22
  ADDR $20, $00
  lda PPUDATA
  EXPECT $22, 10, "buffer de $2007: a primeira leitura deveria dar o byte antigo do buffer"
  lda PPUDATA
  EXPECT $11, 11, "buffer de $2007: a segunda leitura deveria dar o byte de $2000"
  lda PPUDATA
  EXPECT $22, 12, "buffer de $2007: leitura seguinte deveria dar $2001"
  lda PPUDATA
  EXPECT $33, 13, "buffer de $2007: leitura seguinte deveria dar $2002"

  ; a $2002 read between the two writes makes the next write a first one again
  bit PPUSTATUS
  lda #$3F
  sta PPUADDR
  bit PPUSTATUS
  lda #$20
  sta PPUADDR
  lda #$01
  sta PPUADDR
  lda PPUDATA
  lda PPUDATA
  EXPECT $22, 14, "$2002 deveria zerar o alternador de escrita de $2006"

  ; increment of 32 for writes and reads
  lda #$04
  sta PPUCTRL
  ADDR $20, $40
  lda #$AA
  sta PPUDATA
  lda #$BB
  sta PPUDATA
  lda #$CC
  sta PPUDATA
  lda #0
  sta PPUCTRL
  ldx #$20
  ldy #$60
  jsr ppu_peek
  EXPECT $BB, 20, "incremento de 32: a segunda escrita deveria ir para $2060"
  ldx #$20
  ldy #$80
  jsr ppu_peek
  EXPECT $CC, 21, "incremento de 32: a terceira escrita deveria ir para $2080"
  ldx #$20
  ldy #$41
  jsr ppu_peek
  EXPECT 0, 22, "incremento de 32: $2041 nao deveria ser escrito"
  lda #$04
  sta PPUCTRL
  ADDR $20, $40
  lda PPUDATA
  lda PPUDATA
  EXPECT $AA, 23, "incremento de 32 na leitura: $2040"
  lda PPUDATA
  EXPECT $BB, 24, "incremento de 32 na leitura: $2060"
  lda PPUDATA
  EXPECT $CC, 25, "incremento de 32 na leitura: $2080"
  lda #0
  sta PPUCTRL

  ; $3000-$3EFF reach the nametables of $2000-$2EFF
  lda #$5C
  ldx #$30
  ldy #$05
  jsr ppu_poke
  ldx #$20
  jsr ppu_peek
  EXPECT $5C, 26, "$3005 deveria ser a mesma RAM que $2005"

  ; palette: 32 writes of their own index; $3F10/$14/$18/$1C land on $3F00/$04/$08/$0C
  ADDR $3F, $00
  ldx #0
@pw:
  stx PPUDATA
  inx
  cpx #32
  bne @pw
  ADDR $3F, $00
  inc t_has_idx
  ldx #0
@pr:
  stx t_idx
  txa
  and #3
  bne @plain
  txa
  ora #$10
  bne @want
@plain:
  txa
@want:
  sta t_exp
  lda PPUDATA            ; palette reads come at once, no lag
  EXPECT_VAR t_exp, 30, "paleta: byte lido diferente (espelhos $3F1x -> $3F0x)"
  ldx t_idx
  inx
  cpx #32
  bne @pr
  dec t_has_idx
  ; the 32 bytes repeat up to $3FFF
  ldx #$3F
  ldy #$25
  jsr pal_peek
  EXPECT $05, 31, "paleta: $3F25 deveria repetir $3F05"
  ldx #$3F
  ldy #$F0
  jsr pal_peek
  EXPECT $10, 32, "paleta: $3FF0 deveria repetir $3F00"
  ; $3F04 and $3F14 are different bytes
  ldx #$3F
  ldy #$14
  jsr pal_peek
  EXPECT $14, 33, "paleta: $3F14 deveria ler o que foi escrito em $3F04/$3F14"
  lda #$2A
  ldx #$3F
  ldy #$00
  jsr ppu_poke
  ldy #$10
  jsr pal_peek
  EXPECT $2A, 34, "paleta: escrita em $3F00 deveria aparecer em $3F10"
  lda #$15
  ldy #$05
  jsr ppu_poke
  ldy #$15
  jsr pal_peek
  EXPECT $15, 35, "paleta: $3F15 e $3F05 deveriam ser bytes diferentes"
  ; all eight bits are kept
  lda #$FF
  ldy #$01
  jsr ppu_poke
  jsr pal_peek
  EXPECT $FF, 36, "paleta: deveria guardar os 8 bits"

  ; a palette read fills the buffer from the nametable underneath ($2F00, here = $2B00)
  lda #$5A
  ldx #$2B
  ldy #$00
  jsr ppu_poke
  lda #$A5
  ldx #$23
  jsr ppu_poke
  ADDR $3F, $00
  lda PPUDATA
  EXPECT $2A, 40, "paleta: a leitura de $3F00 deveria vir sem atraso"
  ADDR $20, $00
  lda PPUDATA
  EXPECT $5A, 41, "paleta: o buffer deveria receber o byte de $2F00 (espelho $2B00)"

  ; CHR RAM takes writes, and the address goes on past $3FFF into $4000 = $0000
  lda #$77
  ldx #$00
  ldy #$10
  jsr ppu_poke
  jsr ppu_peek
  EXPECT $77, 50, "CHR RAM: $0010 nao guardou o byte escrito"
  ADDR $3F, $FF
  lda #$01
  sta PPUDATA
  lda #$66
  sta PPUDATA            ; at $4000
  ldx #$00
  ldy #$00
  jsr ppu_peek
  EXPECT $66, 51, "endereco passando de $3FFF: a escrita em $4000 deveria chegar a $0000"

  PASS "memoria do PPU: todos os testes passaram"

; A palette byte at X (high) Y (low): palette reads need no buffer read first.
pal_peek:
  bit PPUSTATUS
  stx PPUADDR
  sty PPUADDR
  lda PPUDATA
  rts

nmi:
  rti

.segment "VECTORS"
  .word nmi, reset, unexpected
