; Taken branches whose target is not the next instruction in memory. The first one jumps over
; a stray unofficial byte, which only a wrong taken path would run (and warn about). The second
; runs through the $8000 mirror of this 16 KB board, while the byte after it was first run at
; its $C000 address: only a wrong taken path would run that INX too. Both log what they did.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

MIRROR = $4000          ; the same byte seen one window lower

.segment "ZEROPAGE"
hits:   .res 1
marks:  .res 1

.segment "CODE"
reset:
  RX_START
  ldy #8
stray:
  clc
  bcc @over
  .byte $32             ; unofficial, never run
@over:
  inc hits
  dey
  bne stray
  lda hits
  RX_LOG

  ; first runs: target and body through the mirror, the byte between them through $C000
  jsr target - MIRROR
  clc
  jsr body - MIRROR
  jsr mid
  ldy #8
again:
  clc
  jsr body - MIRROR
  dey
  bne again
  lda marks
  RX_LOG
  txa
  RX_LOG
done:
  jmp done

body:
  bcc target
mid:
  inx
target:
  inc marks
  rts

nmi:
irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq
