; A busy loop that runs across the start of vertical blank: the NMI logs which instruction of
; the loop it interrupted and the counters. Code that ran on past the start would show others.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "CODE"
reset:
  RX_START
  lda #$80
  sta PPUCTRL
loop:
  inc $10
  inc $11
  lda $10
  adc $11
  sta $12
  jmp loop

nmi:
  pha
  txa
  pha
  tsx
  lda $0104,x          ; low byte of the interrupted address
  RX_LOG
  lda $10
  RX_LOG
  pla
  tax
  pla
  rti
irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq
