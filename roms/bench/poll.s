; Bench: a game loop that waits for vertical blank by polling $2002, with no NMI, and
; splits the screen on a sprite 0 hit (also found by polling) for a scrolling playfield
; under a fixed status bar. A note now and then keeps the sound unit busy.

.include "bench.inc"

.segment "ZEROPAGE"
scroll_x: .res 1   ; the playfield's scroll
note:     .res 1   ; frames until the next note

.segment "CODE"

main:
  ; sprite 0 over the status bar's bottom row, where the background is opaque
  lda #22
  sta OAM_PAGE
  lda #$01
  sta OAM_PAGE + 1
  lda #0
  sta OAM_PAGE + 2
  lda #100
  sta OAM_PAGE + 3
  ; a few more sprites that move with the frame count
  ldx #4
@spr:
  txa
  sta OAM_PAGE, x
  sta OAM_PAGE + 1, x
  lda #1
  sta OAM_PAGE + 2, x
  txa
  asl a
  sta OAM_PAGE + 3, x
  inx
  inx
  inx
  inx
  cpx #64
  bne @spr
  lda #$0F
  sta SNDCHN

loop:
  ; game logic: move the sprites
  ldx #4
@move:
  inc OAM_PAGE + 3, x
  inx
  inx
  inx
  inx
  cpx #64
  bne @move
  inc scroll_x
  jsr sound

  ; wait for vertical blank
@vbl:
  bit PPUSTATUS
  bpl @vbl
  lda #>OAM_PAGE
  sta OAMDMA
  lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  lda #%00011110
  sta PPUMASK
  lda #%00000000
  sta PPUCTRL
  inc frame

  ; the status bar holds until sprite 0 hits, then the playfield scrolls
@hit_clear:
  bit PPUSTATUS
  bvs @hit_clear
@hit:
  bit PPUSTATUS
  bvc @hit
  lda scroll_x
  sta PPUSCROLL
  lda #0
  sta PPUSCROLL
  jmp loop

; a short pulse note every 20 frames, its pitch from the frame count
sound:
  dec note
  bpl @done
  lda #20
  sta note
  lda #%10011111
  sta $4000
  lda #0
  sta $4001
  lda frame
  sta $4002
  lda #%00001001
  sta $4003
@done:
  rts

.segment "VECTORS"
  .word nmi_plain, reset, irq
