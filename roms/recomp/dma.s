; OAM DMA in a loop of plain instructions: its 513 cycles carry nearly every frame's last round
; past vertical blank, where a block must return right after the write, before the instructions
; after it. The NMI handler logs the counter those instructions raise: had the run gone on past
; the write, it would be higher.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "CODE"
reset:
  RX_START
  lda #$80
  sta PPUCTRL
main:
  lda #$02
  sta OAMDMA
  inx
  inx
  inx
  inx
  inx
  inx
  inx
  inx
  jmp main

nmi:
  pha
  txa
  RX_LOG
  pla
  rti
irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq
