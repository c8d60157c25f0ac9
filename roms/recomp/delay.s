; Time spent in delay loops that count registers down: each round changes the registers,
; so a waiting-loop check never matches and must cost next to nothing. Logs a count a frame.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "ZEROPAGE"
n:  .res 1

.segment "CODE"
reset:
  RX_START
frame:
  ldy #20
@outer:
  ldx #0
@inner:
  dex
  bne @inner
  dey
  bne @outer
  inc n
  lda n
  RX_LOG
@vbl:
  bit PPUSTATUS
  bpl @vbl
  jmp frame

nmi:
irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq
