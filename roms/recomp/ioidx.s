; Picture-unit reads whose address is known only at run time (absolute,X and (indirect),Y)
; after other instructions of the same run: the passes until the vertical-blank flag shows.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "ZEROPAGE"
cnt: .res 1
ptr: .res 2

.segment "CODE"
reset:
  RX_START
  lda #<PPUCTRL
  sta ptr
  lda #>PPUCTRL
  sta ptr+1
frame:
  lda #0
  sta cnt
wait_x:
  inc cnt
  ldx #2
  lda PPUCTRL,x        ; $2002
  bpl wait_x
  lda cnt
  RX_LOG
  lda #0
  sta cnt
wait_y:
  inc cnt
  ldy #2
  lda (ptr),y          ; $2002
  bpl wait_y
  lda cnt
  RX_LOG
  jmp frame
nmi:
irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq
