; Delay loops of every shape that is counted instead of run: X or Y counted up or down, with
; NOPs and flag settings in the round, closed by BNE, BPL, BMI or BEQ, some branching back
; across a page; and one that looks like them but is left by a compare. Each frame starts
; them from other counts, and a long one at the end, so that vertical blank falls inside
; them on many rounds and cycles: the NMI logs the address it interrupted, X and Y, and writes
; a sound register, whose timing shows in the frame log. Waits with a timeout poll $2002 for
; vertical blank and for sprite 0 while counting down: they end on the flag or on the count.
.include "rx.inc"
INES_HEADER 1, 0, 0, 0

.segment "ZEROPAGE"
frame: .res 1           ; raised by the NMI
seen:  .res 1           ; frame when the delays began
k:     .res 1           ; the counts' seed, another each frame
spins: .res 1           ; rounds of the waits after the delays
hit_left: .res 1        ; the count left when sprite 0 was seen
vbl_left: .res 1        ; the count left when vertical blank was seen

.segment "CODE"
reset:
  RX_START
  lda #$01
  sta SNDCHN            ; pulse 1 on
  lda #$40
  sta $4002
  lda #$00
  sta $4003
  lda #$00              ; tile 0 opaque, so the whole background is
  sta PPUADDR
  sta PPUADDR
  ldx #16
  lda #$FF
@tile:
  sta PPUDATA
  dex
  bne @tile
  lda #$00
  sta PPUADDR
  sta PPUADDR
@oam:                   ; every sprite below the picture but sprite 0, at line 101
  lda #$FF
  sta $0200,x
  inx
  bne @oam
  lda #100
  sta $0200
  lda #0
  sta $0201
  sta $0202
  lda #80
  sta $0203
  lda #$02
  sta OAMDMA
  lda #$80
  sta PPUCTRL
  lda #$1E              ; rendering on, left columns too
  sta PPUMASK
main:
  lda frame
  sta seen
  lda k
  clc
  adc #29
  sta k
  tax                   ; DEX/BNE with a NOP before it
@a:
  nop
  dex
  bne @a
  lda k
  adc #100
  tay                   ; DEY/BNE between flag settings
@b:
  clc
  dey
  sec
  bne @b
  ldx k                 ; INX/BNE
@c:
  inx
  bne @c
  ldx k                 ; sprite 0 hit, or the count: BIT and BVS
@hit:
  bit PPUSTATUS
  bvs @hit_seen
  dex
  bne @hit
@hit_seen:
  txa
  sta hit_left
  lda k
  and #$7F
  tay                   ; INY/BPL
@d:
  iny
  cld
  bpl @d
  lda k
  and #$7F
  tax                   ; DEX/BPL
@e:
  dex
  bpl @e
  lda k
  ora #$80
  tay                   ; DEY/BMI
@f:
  dey
  clv
  bmi @f
  lda k
  ora #$80
  tax                   ; INX/BMI with NOPs around it
@g:
  nop
  inx
  nop
  bmi @g
  ldx #1                ; DEX/BEQ: goes back once
@h:
  dex
  beq @h
  lda k
  and #$0F
  ora #$10
  tax                   ; left by the compare, not by the count
@i:
  dex
  cpx #3
  bne @i
  ldy k
  jsr cross_y
  lda k
  and #$3F
  tax
  jsr cross_x
  lda k
  and #$1F
  tay                   ; up to 32 rounds of 256: vertical blank often falls in here
  iny
@o:
  ldx #0
@p:
  dex
  bne @p
  dey
  bne @o
  lda k
  and #$7F
  tay                   ; vertical blank, or the count: its flag read with LDA and BMI
  iny
@vbl_t:
  lda PPUSTATUS
  bmi @vbl_seen
  nop
  dey
  bne @vbl_t
@vbl_seen:
  sty vbl_left
wait:
  inc spins
  lda frame
  cmp seen
  beq wait
  jmp main

nmi:
  pha
  txa
  pha
  tya
  pha
  tsx
  lda $0105,x           ; low byte of the interrupted address
  RX_LOG
  lda $0102,x           ; X then
  RX_LOG
  lda $0101,x           ; Y then
  RX_LOG
  lda frame
  and #$0F
  ora #$B0
  sta $4000             ; a volume of its own each frame, written when the NMI comes
  inc frame
  pla
  tay
  pla
  tax
  pla
  rti
irq:
  rti

; loops whose branch goes back to the page before it: a cycle more each round
.segment "RODATA"
  .res $FE, $00
cross_y:                ; DEY at $xxFE, BNE at $xxFF
  dey
  bne cross_y
  rts
  .res $FA, $00
cross_x:                ; INX and NOPs from $xxFC, BPL at $xxFF
  inx
  nop
  nop
  bpl cross_x
  rts

.segment "VECTORS"
  .word nmi, reset, irq
