; NMI switched on during vertical blank with the flag up: the NMI comes at once, right after
; the write. The nested handler logs the address it interrupted and a counter that the code
; after the write raises; had the run gone on past the write, both would be later.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "ZEROPAGE"
depth: .res 1
after: .res 1

.segment "CODE"
reset:
  RX_START
  lda #$80
  sta PPUCTRL
main:
  inc $10
  jmp main

nmi:
  pha
  lda depth
  bne nested
  inc depth
  lda #$00
  sta PPUCTRL
  lda #$80
  sta PPUCTRL          ; the flag is still up: NMI now
  inc after
  inc after
  inc after
  dec depth
  pla
  rti
nested:
  txa
  pha
  tsx
  lda $0104,x          ; low byte of the interrupted address
  RX_LOG
  lda after
  RX_LOG
  pla
  tax
  pla
  rti
irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq
