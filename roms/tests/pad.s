; Controller port, driven by the input script tests/pad.input: the strobe, eight reads in
; the order A B Select Start Up Down Left Right, the ones that follow, reads while the
; strobe is high, the buttons latched at the strobe write, and no controller 2.
; The ROM knows the script's buttons by counting vertical blanks: after the Nth one the
; buttons of frame N+1 are held.

.include "nes.inc"
INES_HEADER 1, 0, 0, 0
.include "test.inc"
.include "ppuio.inc"

.segment "ZEROPAGE"
vblanks:   .res 1
exp_ptr:   .res 2
exp_n:     .res 1
case_code: .res 1

.segment "CODE"

; Waits until A vertical blanks have been seen since power-on.
.macro UNTIL_VBLANKS n
  .local again, done
again:
  lda vblanks
  cmp #n
  bcs done
  jsr wait_vbl
  inc vblanks
  jmp again
done:
.endmacro

; Reads $4016 exp_n times and compares each with the list at exp_ptr.
.macro READS list, count, code
  lda #<list
  sta exp_ptr
  lda #>list
  sta exp_ptr+1
  lda #count
  sta exp_n
  lda #code
  sta case_code
  jsr expect_reads
.endmacro

.macro STROBE
  lda #1
  sta JOY1
  lda #0
  sta JOY1
.endmacro

reset:
  TEST_START
  lda #0
  sta vblanks

  ; frame 5: nothing held
  UNTIL_VBLANKS 4
  STROBE
  READS none_then_ones, 16, 1

  ; frame 15: A and Start; the reads after the eighth return 1
  UNTIL_VBLANKS 14
  STROBE
  READS a_start_then_ones, 24, 2
  ; strobe held high: every read is A, nothing shifts
  lda #1
  sta JOY1
  READS a_held, 6, 3
  ; a write of 0 alone copies the buttons again
  lda #0
  sta JOY1
  READS a_start_then_ones, 10, 4
  ; only bit 0 of the value is the strobe
  lda #$FE
  sta JOY1
  READS a_start_then_ones, 10, 5
  lda #$03
  sta JOY1
  READS a_held, 4, 6
  lda #0
  sta JOY1
  ; a write in the middle of the reads starts over from A
  lda JOY1
  lda JOY1
  lda JOY1
  STROBE
  READS a_start_then_ones, 10, 7

  ; frame 35: B, Up and Right; with the strobe high A (not held) reads 0
  UNTIL_VBLANKS 34
  STROBE
  READS b_up_right, 10, 8
  lda #1
  sta JOY1
  READS none_held, 4, 9
  lda #0
  sta JOY1

  ; $4017: no second controller
  lda $4017
  EXPECT 0, 10, "controle 2: $4017 deveria ler 0"

  ; strobe in frame 49, reads in frame 50: the buttons of the strobe moment
  UNTIL_VBLANKS 48
  STROBE
  UNTIL_VBLANKS 49
  READS b_up_right, 10, 11
  STROBE
  READS select_down_left, 10, 12

  ; frame 75: everything held
  UNTIL_VBLANKS 74
  STROBE
  READS all_then_ones, 12, 13

  PASS "controle: todos os testes passaram"

; Code case_code on the first read that differs; t_idx is that read's number from 0.
expect_reads:
  lda #1
  sta t_has_idx
  ldy #0
@next:
  sty t_idx
  lda (exp_ptr),y
  sta t_exp
  lda JOY1
  cmp t_exp
  bne @bad
  ldy t_idx
  iny
  cpy exp_n
  bne @next
  lda #0
  sta t_has_idx
  rts
@bad:
  ldx t_exp
  ldy case_code
  jsr t_fail_values
  .byte "controle: leitura de $4016 errada (caso = codigo do resultado, leitura = indice)", 0

nmi:
  rti

.segment "RODATA"
none_then_ones:    .byte $40,$40,$40,$40,$40,$40,$40,$40, $41,$41,$41,$41,$41,$41,$41,$41
a_start_then_ones: .byte $41,$40,$40,$41,$40,$40,$40,$40
                   .byte $41,$41,$41,$41,$41,$41,$41,$41, $41,$41,$41,$41,$41,$41,$41,$41
a_held:            .byte $41,$41,$41,$41,$41,$41
b_up_right:        .byte $40,$41,$40,$40,$41,$40,$40,$41, $41,$41
none_held:         .byte $40,$40,$40,$40
select_down_left:  .byte $40,$40,$41,$40,$40,$41,$41,$40, $41,$41
all_then_ones:     .byte $41,$41,$41,$41,$41,$41,$41,$41, $41,$41,$41,$41

.segment "VECTORS"
  .word nmi, reset, unexpected
