; Most of the time in code copied to work RAM, which stays with the interpreter: a native
; build must run it no slower than the interpreter does. Logs a checksum each frame.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "ZEROPAGE"
sum:  .res 1

CODE_RAM = $0600

.segment "CODE"
reset:
  RX_START
  ldx #0
copy:
  lda ramcode,x
  sta CODE_RAM,x
  inx
  cpx #ramcode_end - ramcode
  bne copy
frame:
  jsr CODE_RAM
  lda sum
  RX_LOG
@vbl:
  bit PPUSTATUS
  bpl @vbl
  jmp frame

; adds the first 256 bytes of the ROM into sum, 24 times over
ramcode:
  ldy #24
@round:
  ldx #0
@add:
  lda $C000,x
  clc
  adc sum
  sta sum
  inx
  bne @add
  dey
  bne @round
  rts
ramcode_end:

nmi:
irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq
