; Frame events as the scanline model defines them: the vertical-blank flag (set at the
; start of vertical blank, cleared by a $2002 read and by the pre-render line), the NMI
; (at vertical blank when enabled, and at once when $2000 turns it on during vertical
; blank with the flag still up), sprite 0 hit (opaque on opaque, columns 0-7 under the
; left clips, never column 255, behind-background sprites too, 8x16 sprites, only with
; both layers on) and sprite overflow (a ninth sprite on a line).
; The flags of a frame are read at the next vertical blank. NROM, CHR RAM.

.include "nes.inc"
INES_HEADER 1, 0, 0, 0
.include "test.inc"
.include "ppuio.inc"

.segment "ZEROPAGE"
nmi_count:  .res 1
nmi_mode:   .res 1
nmi_status: .res 1
last_count: .res 1
cptr:       .res 2     ; current case
c_ctrl:     .res 1
c_mask:     .res 1
c_want:     .res 1
c_msg:      .res 2
c_bytes:    .res 1

PAGE = $0200
TILE_SOLID = 1

.segment "CODE"

reset:
  TEST_START
  lda #0
  sta nmi_count
  sta nmi_mode

  ; tile 1: every pixel colour 1; tile 0 stays transparent
  PPU_AT $0010
  ldx #8
  lda #$FF
@t1:
  sta PPUDATA
  dex
  bne @t1
  ; nametable 0: row 10 (lines 80-87) opaque, everything else transparent
  PPU_AT $2140
  ldx #32
  lda #TILE_SOLID
@row:
  sta PPUDATA
  dex
  bne @row
  PPU_AT $3F00
  lda #$0F
  sta PPUDATA
  lda #$30
  sta PPUDATA

  ; ---- vertical blank and NMI -------------------------------------------------------
  jsr wait_vbl
  lda PPUSTATUS
  and #$80
  EXPECT 0, 1, "vblank: a leitura de $2002 deveria limpar o bit 7"
  jsr wait_vbl
  lda nmi_count
  EXPECT 0, 2, "NMI: com o bit 7 de $2000 limpo nao deveria haver NMI"
  ; the flag was just read: turning NMIs on now requests none
  lda #$80
  sta PPUCTRL
  nop
  lda nmi_count
  EXPECT 0, 3, "NMI: ligar $2000 bit 7 com o vblank ja lido nao deveria pedir NMI"
  lda #1
  sta nmi_mode
  jsr wait_nmi
  lda nmi_count
  EXPECT 1, 4, "NMI: deveria chegar uma NMI no inicio do vblank"
  lda nmi_status
  and #$80
  EXPECT $80, 5, "NMI: $2002 lido na NMI deveria ter o bit 7 ligado"
  lda #2
  sta nmi_mode
  jsr wait_nmi
  lda nmi_count
  EXPECT 3, 6, "NMI: desligar e religar $2000 bit 7 no vblank deveria pedir outra NMI"
  lda #3
  sta nmi_mode
  jsr wait_nmi
  lda nmi_count
  EXPECT 4, 7, "NMI: reescrever $2000 bit 7 ja ligado nao deveria pedir outra NMI"
  lda #4
  sta nmi_mode
  jsr wait_nmi
  lda nmi_count
  EXPECT 5, 8, "NMI: religar $2000 bit 7 depois de ler $2002 nao deveria pedir NMI"
  ; the same from the main program, right after an NMI that left the flag up
  jsr wait_nmi
  lda #0
  sta PPUCTRL
  lda #$80
  sta PPUCTRL
  lda nmi_count
  EXPECT 7, 9, "NMI: ligar $2000 bit 7 durante o vblank deveria pedir NMI na hora"
  ; an unread flag goes away with the pre-render line
  jsr wait_nmi
  lda #0
  sta PPUCTRL
  ldy #8
  ldx #0
@delay:
  dex
  bne @delay
  dey
  bne @delay
  lda PPUSTATUS
  and #$80
  EXPECT 0, 10, "vblank: a linha de pre-render deveria limpar o bit 7"

  ; ---- sprite 0 hit and overflow ----------------------------------------------------
  lda #<cases
  sta cptr
  lda #>cases
  sta cptr+1
  lda #0
  sta t_idx
@case:
  ldy #0
  lda (cptr),y
  cmp #$FF
  bne @run
  jmp @cases_done
@run:
  sta c_ctrl
  iny
  lda (cptr),y
  sta c_mask
  iny
  lda (cptr),y
  sta c_want
  iny
  lda (cptr),y
  sta c_msg
  iny
  lda (cptr),y
  sta c_msg+1
  iny
  lda (cptr),y
  sta c_bytes
  ; OAM image: the case's sprites first, all others below the screen
  ldx #0
  lda #$F0
@clear:
  sta PAGE,x
  inx
  bne @clear
  ldx #0
@copy:
  cpx c_bytes
  beq @copied
  iny
  lda (cptr),y
  sta PAGE,x
  inx
  bne @copy
@copied:
  iny
  tya
  clc
  adc cptr
  sta cptr
  bcc :+
  inc cptr+1
:
  jsr wait_vbl
  lda #0
  sta OAMADDR
  lda #>PAGE
  sta OAMDMA
  lda c_ctrl
  sta PPUCTRL
  lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  lda c_mask
  sta PPUMASK
  jsr wait_vbl
  and #$60
  pha
  lda #0
  sta PPUMASK
  ; the read of $2002 leaves bits 6 and 5 alone
  lda PPUSTATUS
  and #$60
  sta t_got
  pla
  cmp t_got
  beq :+
  ldx t_got
  ldy #19
  jsr t_fail_values
  .byte "sprite 0 / overflow: uma leitura de $2002 mudou os bits 6-5", 0
:
  cmp c_want
  beq :+
  sta t_got
  lda c_msg
  sta t_ptr
  lda c_msg+1
  sta t_ptr+1
  lda t_idx
  clc
  adc #20
  tay
  lda t_got
  ldx c_want
  jsr t_fail_at
:
  inc t_idx
  jmp @case
@cases_done:

  ; a frame with rendering off starts with the pre-render line clearing both flags
  jsr wait_vbl
  and #$60
  EXPECT 0, 18, "sprite 0 / overflow: a linha de pre-render deveria limpar os bits 6-5"

  PASS "quadro do PPU: todos os testes passaram"

; Waits for nmi_count to change; gives up after many frames.
wait_nmi:
  lda nmi_count
  sta last_count
  ldx #0
  ldy #0
@w:
  lda nmi_count
  cmp last_count
  bne @done
  dex
  bne @w
  dey
  bne @w
  FAIL 98, "NMI: a NMI do vblank nunca chegou"
@done:
  rts

; Modes, each used once and reset to 0 first so that a nested NMI only counts:
; 1 records $2002; 2 turns $2000 bit 7 off and on; 3 writes bit 7 again while it is on;
; 4 reads $2002 and then turns bit 7 off and on.
nmi:
  pha
  inc nmi_count
  lda nmi_mode
  beq @done
  ldx #0
  stx nmi_mode
  cmp #1
  bne @m2
  lda PPUSTATUS
  sta nmi_status
  jmp @done
@m2:
  cmp #2
  bne @m3
  stx PPUCTRL
  lda #$80
  sta PPUCTRL
  jmp @done
@m3:
  cmp #3
  bne @m4
  lda #$80
  sta PPUCTRL
  jmp @done
@m4:
  lda PPUSTATUS
  stx PPUCTRL
  lda #$80
  sta PPUCTRL
@done:
  pla
  rti

.segment "RODATA"

; ctrl, mask, expected status AND $60, message, sprite bytes, then Y tile attr X per
; sprite from entry 0. The result code of a failed case is its number from 20.
.macro CASE ctrl, mask, want, msg, n
  .byte ctrl, mask, want
  .word msg
  .byte n * 4
.endmacro
HIT = $40
OVF = $20
ALL = $1E                ; both layers, both left columns shown
cases:
  CASE $00, ALL, HIT, m_hit, 1
  .byte 79, TILE_SOLID, $00, 100
  CASE $00, ALL, 0, m_bg_clear, 1
  .byte 20, TILE_SOLID, $00, 100
  CASE $00, ALL, 0, m_spr_clear, 1
  .byte 79, 0, $00, 100
  CASE $00, ALL, 0, m_255, 1
  .byte 79, TILE_SOLID, $00, 255
  CASE $00, ALL, HIT, m_254, 1
  .byte 79, TILE_SOLID, $00, 254
  CASE $00, $18, 0, m_clip_both, 1
  .byte 79, TILE_SOLID, $00, 0
  CASE $00, ALL, HIT, m_left, 1
  .byte 79, TILE_SOLID, $00, 0
  CASE $00, $1A, 0, m_clip_spr, 1
  .byte 79, TILE_SOLID, $00, 0
  CASE $00, $1C, 0, m_clip_bg, 1
  .byte 79, TILE_SOLID, $00, 0
  CASE $00, $18, HIT, m_clip_part, 1
  .byte 79, TILE_SOLID, $00, 4
  CASE $00, ALL, HIT, m_behind, 1
  .byte 79, TILE_SOLID, $20, 100
  CASE $00, $0E, 0, m_no_spr, 1
  .byte 79, TILE_SOLID, $00, 100
  CASE $00, $16, 0, m_no_bg, 1
  .byte 79, TILE_SOLID, $00, 100
  CASE $20, ALL, HIT, m_tall, 1
  .byte 71, 0, $00, 100
  CASE $20, ALL, 0, m_tall_top, 1
  .byte 79, 0, $00, 100
  CASE $20, ALL, HIT, m_tall_flip, 1
  .byte 79, 0, $80, 100
  CASE $00, ALL, 0, m_y239, 1
  .byte 239, TILE_SOLID, $00, 100
  ; overflow: entry 0 off screen, then the sprites of the case
  CASE $00, ALL, 0, m_eight, 9
  .byte $F0, 0, 0, 0
  .repeat 8, i
    .byte 40, TILE_SOLID, 0, i * 16
  .endrep
  CASE $00, ALL, OVF, m_nine, 10
  .byte $F0, 0, 0, 0
  .repeat 9, i
    .byte 40, TILE_SOLID, 0, i * 16
  .endrep
  CASE $00, ALL, OVF, m_nine_clear, 10
  .byte $F0, 0, 0, 0
  .repeat 9, i
    .byte 40, 0, 0, i * 16
  .endrep
  CASE $00, ALL, 0, m_apart, 10
  .byte $F0, 0, 0, 0
  .repeat 8, i
    .byte 40, TILE_SOLID, 0, i * 16
  .endrep
  .byte 30, TILE_SOLID, 0, 200
  CASE $20, ALL, OVF, m_apart_tall, 10
  .byte $F0, 0, 0, 0
  .repeat 8, i
    .byte 40, TILE_SOLID, 0, i * 16
  .endrep
  .byte 30, TILE_SOLID, 0, 200
  CASE $00, $0A, 0, m_ovf_off, 10
  .byte $F0, 0, 0, 0
  .repeat 9, i
    .byte 40, TILE_SOLID, 0, i * 16
  .endrep
  CASE $00, ALL, HIT | OVF, m_both, 10
  .byte 79, TILE_SOLID, 0, 100
  .repeat 9, i
    .byte 79, TILE_SOLID, 0, 120 + i * 8
  .endrep
  .byte $FF

m_hit:        .byte "sprite 0: opaco sobre fundo opaco deveria dar hit", 0
m_bg_clear:   .byte "sprite 0: sobre fundo transparente nao deveria dar hit", 0
m_spr_clear:  .byte "sprite 0: sprite transparente nao deveria dar hit", 0
m_255:        .byte "sprite 0: a coluna 255 nunca deveria dar hit", 0
m_254:        .byte "sprite 0: X = 254 deveria dar hit na coluna 254", 0
m_clip_both:  .byte "sprite 0: colunas 0-7 com os dois cortes ligados nao deveriam dar hit", 0
m_left:       .byte "sprite 0: colunas 0-7 com a borda esquerda visivel deveriam dar hit", 0
m_clip_spr:   .byte "sprite 0: colunas 0-7 com os sprites cortados nao deveriam dar hit", 0
m_clip_bg:    .byte "sprite 0: colunas 0-7 com o fundo cortado nao deveriam dar hit", 0
m_clip_part:  .byte "sprite 0: X = 4 com corte deveria dar hit nas colunas 8-11", 0
m_behind:     .byte "sprite 0: sprite atras do fundo tambem deveria dar hit", 0
m_no_spr:     .byte "sprite 0: com os sprites desligados nao deveria dar hit", 0
m_no_bg:      .byte "sprite 0: com o fundo desligado nao deveria dar hit", 0
m_tall:       .byte "sprite 0 8x16: a metade de baixo (tile 1) deveria dar hit", 0
m_tall_top:   .byte "sprite 0 8x16: metade de cima transparente nao deveria dar hit", 0
m_tall_flip:  .byte "sprite 0 8x16: com inversao vertical o tile de baixo fica em cima e da hit", 0
m_y239:       .byte "sprite 0: Y = 239 nunca e desenhado, nao deveria dar hit", 0
m_eight:      .byte "overflow: oito sprites numa linha nao deveriam ligar o bit 5", 0
m_nine:       .byte "overflow: nove sprites numa linha deveriam ligar o bit 5", 0
m_nine_clear: .byte "overflow: sprites transparentes tambem contam", 0
m_apart:      .byte "overflow: 8x8, o nono sprite nao cruza a linha dos outros", 0
m_apart_tall: .byte "overflow: 8x16, o nono sprite alto cruza a linha dos outros", 0
m_ovf_off:    .byte "overflow: com os sprites desligados nao deveria ligar o bit 5", 0
m_both:       .byte "sprite 0 e overflow na mesma linha: os dois bits", 0

.segment "VECTORS"
  .word nmi, reset, unexpected
