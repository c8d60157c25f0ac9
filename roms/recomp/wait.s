; A waiting loop that only reads work RAM, left when the NMI changes what it reads: its rounds
; may be counted instead of run, but the NMI must still come after the same instruction at the
; same cycle. The code between two waits takes a different time each frame, so vertical blank
; falls on every instruction and cycle of the round; the NMI logs the address it interrupted
; and writes a sound register, whose timing shows in the frame log. Before the wait, a loop is
; left after one round and entered again with the same registers after a write: the round seen
; before the write must not count as one of the next visit's.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "ZEROPAGE"
frame: .res 1           ; raised by the NMI
seen:  .res 1           ; frame when the wait began
delay: .res 1           ; rounds of the delay before it
visits: .res 1          ; visits of the loop left after one round

.segment "CODE"
reset:
  RX_START
  lda #$01
  sta SNDCHN            ; pulse 1 on
  lda #$40
  sta $4002
  lda #$00
  sta $4003
  lda #$80
  sta PPUCTRL
main:
  lda frame
  sta seen
  inc delay
  inc delay
  inc delay
  ldx delay
pause:
  dex
  bne pause
  lda #$08
  sta visits
visit:
  ldx #$01
once:
  dex
  bmi left
  lda #$00
  jmp once
left:
  dec visits
  bne visit
wait:
  lda frame
  nop
  cmp seen
  beq wait
  jmp main

nmi:
  pha
  txa
  pha
  tsx
  lda $0104,x           ; low byte of the interrupted address
  RX_LOG
  lda frame
  and #$0F
  ora #$B0
  sta $4000             ; a volume of its own each frame, written when the NMI comes
  inc frame
  pla
  tax
  pla
  rti
irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq
