; Bench: a screen full of sprites. All 64 entries are 8x16, in eight rows of eight side by
; side, so that many lines carry eight sprites; the rows sway and the sprites flip and
; change palettes as the frames go. Frames are paced by the NMI.

.include "bench.inc"

.segment "ZEROPAGE"
nmi_seen: .res 1     ; set by the NMI
row:      .res 1     ; the row being placed
col:      .res 1     ; the column being placed

.segment "CODE"

main:
  lda #%10100000     ; NMI on, 8x16 sprites
  sta PPUCTRL

loop:
  ; entry 8 * row + col: y from the row and the frame, x from the column
  ldx #0
  lda #0
  sta row
@row:
  lda #0
  sta col
@col:
  lda row            ; y = 8 + 28 * row + (frame & 7)
  asl a
  asl a
  sta tmp
  asl a
  asl a
  asl a
  sec
  sbc tmp
  sta tmp
  lda frame
  and #7
  clc
  adc tmp
  adc #8
  sta OAM_PAGE, x
  txa                ; tile
  asl a
  sta OAM_PAGE + 1, x
  txa                ; attributes: palette and flips that change with the frame
  eor frame
  and #%11000011
  sta OAM_PAGE + 2, x
  lda col            ; x = 30 * col + frame
  asl a
  sta tmp
  asl a
  asl a
  asl a
  asl a
  sec
  sbc tmp
  clc
  adc frame
  sta OAM_PAGE + 3, x
  inx
  inx
  inx
  inx
  inc col
  lda col
  cmp #8
  bne @col
  inc row
  lda row
  cmp #8
  bne @row

  lda #0
  sta nmi_seen
@wait:
  lda nmi_seen
  beq @wait
  jmp loop

nmi:
  pha
  lda #>OAM_PAGE
  sta OAMDMA
  lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  lda #%00011110
  sta PPUMASK
  inc frame
  inc nmi_seen
  pla
  rti

.segment "VECTORS"
  .word nmi, reset, irq
