; Unofficial opcodes run as the interpreter runs them: a one-byte no-op of 2 cycles with one
; warning per opcode value, at its first address; the loop logs a count each frame.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "ZEROPAGE"
cnt: .res 1

.segment "CODE"
reset:
  RX_START
frame:
  lda #0
  sta cnt
wait:
  inc cnt
  .byte $1A            ; unofficial
  .byte $3A            ; unofficial
  lda PPUSTATUS
  bpl wait
  .byte $1A            ; the same value again: no second warning
  .byte $FA            ; unofficial
  lda cnt
  RX_LOG
  jmp frame
nmi:
irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq
