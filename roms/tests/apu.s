; Sound unit status: $4015 reports which length counters are above 0 (bits 4-7 always 0,
; reads change nothing), $4015 writes disable channels and clear their lengths, lengths
; load only while enabled, the length table, halt flags, $4017 with bit 7 set clocking the
; length counters at once (and without it not), and the frame sequencer clocking them.

.include "nes.inc"
INES_HEADER 1, 0, 0, 0
.include "test.inc"
.include "ppuio.inc"

.segment "ZEROPAGE"
chan:    .res 1
reg:     .res 2        ; the channel's length register
ctl:     .res 2        ; the channel's register with the halt flag
bit_of:  .res 1
index:   .res 1
count:   .res 1

.segment "CODE"

; Loads length index n into every channel (bits 3-7 of the length registers).
.macro LOAD_ALL n
  lda #(n << 3)
  sta $4003
  sta $4007
  sta $400B
  sta $400F
.endmacro

.macro NO_HALT
  lda #$00
  sta $4000
  sta $4004
  sta $4008
  sta $400C
.endmacro

reset:
  TEST_START
  lda #$00
  sta FRAMECNT
  lda SNDCHN
  EXPECT $00, 1, "$4015 ao ligar: nenhum contador deveria estar acima de 0"

  ; every channel loaded: bits 0-3, never bits 4-7 (the DMC bit included)
  NO_HALT
  lda #$1F
  sta SNDCHN
  LOAD_ALL 1
  lda SNDCHN
  EXPECT $0F, 2, "$4015: os quatro contadores carregados deveriam dar $0F"
  lda SNDCHN
  EXPECT $0F, 3, "$4015: a leitura nao deveria mudar nada"
  ; disabling some clears their lengths and leaves the others
  lda #$05
  sta SNDCHN
  lda SNDCHN
  EXPECT $05, 4, "$4015: desligar pulso 2 e ruido deveria zerar so os contadores deles"
  lda #$0F
  sta SNDCHN
  lda SNDCHN
  EXPECT $05, 5, "$4015: religar nao deveria trazer os contadores de volta"
  lda #$00
  sta SNDCHN
  lda SNDCHN
  EXPECT $00, 6, "$4015: escrever 0 deveria zerar todos os contadores"
  ; a length write to a disabled channel loads nothing
  LOAD_ALL 1
  lda SNDCHN
  EXPECT $00, 7, "comprimento escrito com o canal desligado nao deveria carregar"
  lda #$02
  sta SNDCHN
  LOAD_ALL 1
  lda SNDCHN
  EXPECT $02, 8, "so o pulso 2 ligado: so o bit 1 deveria aparecer"

  ; $4017 without bit 7 clocks nothing; with bit 7 one half-frame at once
  lda #$0F
  sta SNDCHN
  lda #$00
  sta FRAMECNT
  LOAD_ALL 3               ; length 2
  lda #$00
  sta FRAMECNT
  sta FRAMECNT
  lda #$80
  sta FRAMECNT
  lda SNDCHN
  EXPECT $0F, 10, "$4017: sem o bit 7 nao deveria contar, e 2 - 1 ainda e acima de 0"
  lda #$80
  sta FRAMECNT
  lda SNDCHN
  EXPECT $00, 11, "$4017 com o bit 7: dois toques deveriam zerar o comprimento 2"

  ; halted lengths stay: pulse 1, triangle and noise halted, pulse 2 not
  lda #$20
  sta $4000
  sta $400C
  lda #$80
  sta $4008
  lda #$00
  sta FRAMECNT
  LOAD_ALL 3
  lda #$80
  sta FRAMECNT
  sta FRAMECNT
  sta FRAMECNT
  lda SNDCHN
  EXPECT $0D, 12, "halt: pulso 1, triangulo e ruido parados deveriam manter o contador"
  lda #$00
  sta SNDCHN

  ; the length table, for every channel: count the clocks until the bit goes out
  NO_HALT
  lda #$0F
  sta SNDCHN
  lda #0
  sta chan
@chan:
  ldx chan
  lda length_regs,x
  sta reg
  lda #$40
  sta reg+1
  sta ctl+1
  lda halt_regs,x
  sta ctl
  lda status_bits,x
  sta bit_of
  lda #0
  sta index
@index:
  lda #$00
  sta FRAMECNT             ; no clock of the sequencer during the count
  ldy #0
  sta (ctl),y
  lda index
  asl a
  asl a
  asl a
  sta (reg),y
  lda #0
  sta count
@clock:
  lda SNDCHN
  and bit_of
  beq @out
  lda #$80
  sta FRAMECNT
  inc count
  bne @clock
@out:
  lda index
  sta t_idx
  lda chan
  asl a
  asl a
  asl a
  asl a
  asl a
  ora t_idx
  sta t_idx                ; channel in bits 5-6, table index in bits 0-4
  inc t_has_idx
  ldy index
  lda count
  EXPECT_VAR {LENGTHS,y}, 20, "tabela de comprimentos: contagem errada (indice = canal * 32 + entrada)"
  dec t_has_idx
  inc index
  lda index
  cmp #32
  beq :+
  jmp @index
:
  inc chan
  lda chan
  cmp #4
  beq :+
  jmp @chan
:

  ; the frame sequencer clocks the lengths by itself: more than two frames take
  ; length 2 to 0 and leave length 254 above 0
  lda #$00
  sta FRAMECNT
  lda #(3 << 3)
  sta $4003
  sta $400B
  lda #(1 << 3)
  sta $4007
  sta $400F
  jsr wait_vbl
  jsr wait_vbl
  jsr wait_vbl
  lda SNDCHN
  EXPECT $0A, 30, "sequenciador (4 passos): em 2 quadros o comprimento 2 acaba e o 254 nao"
  lda #$80
  sta FRAMECNT             ; five-step mode
  lda #(3 << 3)
  sta $4003
  sta $400B
  lda #(1 << 3)
  sta $4007
  sta $400F
  jsr wait_vbl
  jsr wait_vbl
  jsr wait_vbl
  lda SNDCHN
  EXPECT $0A, 31, "sequenciador (5 passos): em 2 quadros o comprimento 2 acaba e o 254 nao"
  lda #$00
  sta SNDCHN

  PASS "som: todos os testes passaram"

nmi:
  rti

.segment "RODATA"
length_regs: .byte $03, $07, $0B, $0F
halt_regs:   .byte $00, $04, $08, $0C
status_bits: .byte $01, $02, $04, $08
LENGTHS:
  .byte 10, 254, 20, 2, 40, 4, 80, 6, 160, 8, 60, 10, 14, 12, 26, 14
  .byte 12, 16, 24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30

.segment "VECTORS"
  .word nmi, reset, unexpected
