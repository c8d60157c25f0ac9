; Sound-unit reads whose address is known only at run time (absolute,X and (indirect),Y)
; after other instructions of the same run: the passes until pulse 1's length runs out.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "ZEROPAGE"
cnt: .res 1
ptr: .res 2

.segment "CODE"
reset:
  RX_START
  lda #<SNDCHN
  sta ptr
  lda #>SNDCHN
  sta ptr+1
  lda #$01
  sta SNDCHN
note:
  jsr start
wait_x:
  inc cnt
  inc cnt
  ldx #$15
  lda $4000,x          ; $4015
  and #$01
  bne wait_x
  lda cnt
  RX_LOG
  jsr start
wait_y:
  inc cnt
  inc cnt
  ldy #0
  lda (ptr),y          ; $4015
  and #$01
  bne wait_y
  lda cnt
  RX_LOG
  jmp note

start:
  lda #$10
  sta $4000
  lda #$18             ; length 2
  sta $4003
  lda #0
  sta cnt
  rts
nmi:
irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq
