; Bench: a parallax scroller. After a sprite 0 hit under the top rows, the horizontal
; scroll is written again on every line: eight bands of 24 lines, each band moving at its
; own speed and slanted line by line. Frames are paced by the NMI.

.include "bench.inc"

.segment "ZEROPAGE"
nmi_seen: .res 1     ; set by the NMI
band_x:   .res 8     ; each band's scroll this frame
lines:    .res 1     ; lines left in the band

.segment "CODE"

main:
  lda #6
  sta OAM_PAGE
  lda #$01
  sta OAM_PAGE + 1
  lda #0
  sta OAM_PAGE + 2
  lda #40
  sta OAM_PAGE + 3
  lda #%10000000
  sta PPUCTRL

loop:
  ; the bands' positions: band b moves b + 1 pixels a frame
  ldx #0
  lda frame
  sta tmp
@bands:
  lda tmp
  sta band_x, x
  clc
  adc frame
  sta tmp
  inx
  cpx #8
  bne @bands

  lda #0
  sta nmi_seen
@wait:
  lda nmi_seen
  beq @wait

@hit_clear:
  bit PPUSTATUS
  bvs @hit_clear
@hit:
  bit PPUSTATUS
  bvc @hit

  ldx #0
@band:
  lda #24
  sta lines
@line:
  lda band_x, x      ; the band's scroll, one pixel more each line
  clc
  adc lines
  sta PPUSCROLL
  lda #0
  sta PPUSCROLL
  ldy #17            ; the rest of the line
@delay:
  dey
  bne @delay
  nop
  nop
  dec lines
  bne @line
  inx
  cpx #8
  bne @band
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
