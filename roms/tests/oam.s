; Sprite memory: $2003/$2004 access (reads do not advance the address, writes do, and
; the address wraps), OAM DMA from a RAM page into OAM starting at oamaddr and wrapping
; within OAM, oamaddr unchanged by the copy, and DMA from a mirror of RAM and from ROM.

.include "nes.inc"
INES_HEADER 1, 0, 0, 0
.include "test.inc"

.segment "ZEROPAGE"
start:  .res 1          ; oamaddr used for the copy being checked
src:    .res 2          ; the page copied

PAGE = $0200

.segment "CODE"

; Byte i of OAM, through $2003 and $2004.
.macro OAM_AT i
  lda i
  sta OAMADDR
  lda OAMDATA
.endmacro

reset:
  TEST_START

  ; $2004 reads do not advance; writes do
  lda #$20
  sta OAMADDR
  lda #$31
  sta OAMDATA
  lda #$32
  sta OAMDATA
  lda #$20
  sta OAMADDR
  lda OAMDATA
  EXPECT $31, 1, "OAM: $2004 nao guardou o byte escrito"
  lda OAMDATA
  EXPECT $31, 2, "OAM: leitura de $2004 avancou o endereco"
  lda #$21
  sta OAMADDR
  lda OAMDATA
  EXPECT $32, 3, "OAM: escrita em $2004 nao avancou o endereco"
  ; all eight bits of every byte are kept, attribute bytes too
  lda #$22
  sta OAMADDR
  lda #$FF
  sta OAMDATA
  lda #$22
  sta OAMADDR
  lda OAMDATA
  EXPECT $FF, 4, "OAM: byte de atributo deveria guardar os 8 bits"
  ; the address wraps from 255 to 0
  lda #$FF
  sta OAMADDR
  lda #$41
  sta OAMDATA
  lda #$42
  sta OAMDATA
  lda #$00
  sta OAMADDR
  lda OAMDATA
  EXPECT $42, 5, "OAM: o endereco deveria passar de 255 para 0"

  ; a RAM page whose byte i is i EOR $A5
  ldx #0
@fill:
  txa
  eor #$A5
  sta PAGE,x
  inx
  bne @fill

  ; DMA with oamaddr 0: OAM[i] = page[i]
  lda #0
  sta OAMADDR
  lda #>PAGE
  sta OAMDMA
  lda #0
  sta start
  lda #10
  jsr check_copy

  ; DMA with oamaddr $10: OAM[($10 + i) & $FF] = page[i], and oamaddr stays $10
  lda #$10
  sta OAMADDR
  lda #>PAGE
  sta OAMDMA
  lda OAMDATA
  EXPECT $A5, 11, "DMA: depois da copia oamaddr deveria continuar em $10"
  lda #$77
  sta OAMDATA
  lda #$10
  sta OAMADDR
  lda OAMDATA
  EXPECT $77, 12, "DMA: escrita em $2004 depois da copia deveria ir para $10"
  lda #$10
  sta OAMADDR
  lda #$A5
  sta OAMDATA
  lda #$10
  sta start
  lda #13
  jsr check_copy

  ; the page number $0A reads the RAM mirror of $0200
  lda #0
  sta OAMADDR
  lda #$0A
  sta OAMDMA
  lda #0
  sta start
  lda #14
  jsr check_copy

  ; a page of PRG ROM
  lda #0
  sta OAMADDR
  lda #>rom_page
  sta OAMDMA
  ldx #0
  stx t_idx
  inc t_has_idx
@rom:
  stx OAMADDR
  lda rom_page,x
  sta t_exp
  lda OAMDATA
  EXPECT_VAR t_exp, 15, "DMA da ROM: byte de OAM diferente da pagina"
  inx
  stx t_idx
  bne @rom

  PASS "OAM: todos os testes passaram"

; Checks OAM[(start + i) & $FF] = i EOR $A5 for every i; A is the code on failure.
check_copy:
  sta t_code
  lda #1
  sta t_has_idx
  ldy #0
@next:
  sty t_idx
  tya
  clc
  adc start
  sta OAMADDR
  tya
  eor #$A5
  sta t_exp
  lda OAMDATA
  cmp t_exp
  bne @bad
  iny
  bne @next
  lda #0
  sta t_has_idx
  rts
@bad:
  ldx t_exp
  ldy t_code
  jsr t_fail_values
  .byte "DMA: OAM[oamaddr + indice] diferente do byte da pagina (codigo 10: oamaddr 0,"
  .byte " 13: oamaddr $10 com volta, 14: espelho $0A00)", 0

nmi:
  rti

.segment "RODATA"
.align 256
rom_page:
  .repeat 256, i
    .byte (i * 7 + 3) & $FF
  .endrep

.segment "VECTORS"
  .word nmi, reset, unexpected
