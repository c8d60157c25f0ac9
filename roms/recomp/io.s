; A picture-unit read after other instructions of the same run of code: counts the loop
; passes until the vertical-blank flag shows, frame after frame. Read before the units have
; caught up with the instructions ahead of it, the flag would show at another pass.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "ZEROPAGE"
cnt: .res 2

.segment "CODE"
reset:
  RX_START
frame:
  lda #0
  sta cnt
  sta cnt+1
wait:
  inc cnt
  bne :+
  inc cnt+1
: lda PPUSTATUS
  bpl wait
  lda cnt
  RX_LOG
  lda cnt+1
  RX_LOG
  jmp frame
nmi:
irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq
