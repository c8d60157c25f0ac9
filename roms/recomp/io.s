; A sound-unit read after other instructions of the same run of code: counts the loop passes
; until pulse 1's length counter runs out, note after note. Read before the units have caught
; up with the instructions ahead of it, the counter would run out at another pass. (The
; picture unit's vertical-blank flag would not tell: it changes only where a block ends anyway.)
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "ZEROPAGE"
cnt: .res 2

.segment "CODE"
reset:
  RX_START
  lda #$01
  sta SNDCHN
note:
  lda #$10             ; constant volume 0, length counter running
  sta $4000
  lda li
  and #$20             ; lengths 2 and 6, by turns of four notes
  ora #$18
  sta $4003
  lda #0
  sta cnt
  sta cnt+1
wait:
  inc cnt
  bne :+
  inc cnt+1
: lda SNDCHN
  and #$01
  bne wait
  lda cnt
  RX_LOG
  lda cnt+1
  RX_LOG
  jmp note
nmi:
irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq
