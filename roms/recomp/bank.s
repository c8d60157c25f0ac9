; 32 KB bank switches that change the window the code runs in: the write that completes the
; switch is followed by bytes of the other bank, which must be the ones that run. Each side
; then calls $8000, where banks 0 and 2 hold different routines.
.include "rx.inc"
INES_HEADER 4, 0, 1, 0

.segment "ZEROPAGE"
round: .res 1

.segment "CODE"
reset:
  RX_START
  lda #$80
  sta $8000
  ; PRG register 2 (bits 0,1,0,0,0) in the power-on mode, then 32 KB mode: banks 2 and 3
  ldx #0
: lda BITS2,x
  sta $E000
  inx
  cpx #5
  bne :-
  lda #0
  sta $8000
  sta $8000
  sta $8000
  sta $8000
  sta $8000
again:
  inc round
  lda round
  cmp #20
  beq halt
  lda #0               ; PRG register 0: banks 0 and 1, the fifth write in the stub
  sta $E000
  sta $E000
  sta $E000
  sta $E000
  jmp sw_to1
halt:
  jmp halt
nmi:
irq:
  rti

BITS2: .byte 0, 1, 0, 0, 0

.segment "STUB3"
sw_to1:                ; $E000
  sta $E000            ; banks 0 and 1 from here on: $E003 is bank 1's
  lda #$EE             ; never runs
  RX_LOG
  jmp halt
  .res $40 - (* - sw_to1)
back3:                 ; $E040: the write ran in bank 1
  sta $E000
  lda #$33             ; $E043, bank 3
  RX_LOG
  jsr $8000            ; bank 2
  jmp again

.segment "BANK1"
stub1:
  sta $E000            ; $E000: the same bytes as bank 3's
  lda #$11             ; $E003, bank 1
  RX_LOG
  jsr $8000            ; bank 0
  lda #0               ; PRG register 2 again, the fifth write at $E040
  sta $E000
  lda #1
  sta $E000
  lda #0
  sta $E000
  sta $E000
  jmp back1
  .res $40 - (* - stub1)
back1:                 ; $E040
  sta $E000            ; banks 2 and 3 from here on: $E043 is bank 3's
  lda #$DD             ; never runs
  RX_LOG
: jmp :-

.segment "BANK0"
  lda #$10
  RX_LOG
  rts

.segment "BANK2"
  lda #$22
  RX_LOG
  rts

.segment "VECTORS"
  .word nmi, reset, irq
