; Handlers reached through an RTS jump table, which only a trace reveals: they do most of
; the work, so without the trace most cycles would stay on the interpreter.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "ZEROPAGE"
sel: .res 1
acc: .res 1

.segment "CODE"
reset:
  RX_START
next:
  inc sel
  lda sel
  and #3
  tay
  lda hi,y
  pha
  lda lo,y
  pha
  rts

h0:
  ldx #200
: inc acc
  dex
  bne :-
  jmp done
h1:
  ldx #150
: dec acc
  dex
  bne :-
  jmp done
h2:
  ldx #100
: lda acc
  asl a
  adc #7
  sta acc
  dex
  bne :-
  jmp done
h3:
  ldy #250
: lda acc
  eor #$5A
  sta acc
  dey
  bne :-
done:
  lda sel
  and #7
  bne :+
  lda acc
  RX_LOG
: jmp next
nmi:
irq:
  rti

.segment "RODATA"
lo: .byte <(h0 - 1), <(h1 - 1), <(h2 - 1), <(h3 - 1)
hi: .byte >(h0 - 1), >(h1 - 1), >(h2 - 1), >(h3 - 1)

.segment "VECTORS"
  .word nmi, reset, irq
