; PRG RAM and the battery save. PRG RAM at $6000-$7FFF keeps every byte apart; on the
; first start (no mark in PRG RAM) the ROM fills it with a pattern and asks for a
; restart ($81); on the next start, with a fresh work RAM, the pattern must have come
; back from the save file. Also the work RAM mirrors and unmapped addresses reading 0.
; NROM with the battery flag.

.include "nes.inc"
INES_HEADER 1, 0, 0, HDR_BATTERY
.include "test.inc"

.segment "ZEROPAGE"
ptr:    .res 2
want:   .res 1
before: .res 1     ; $6000 as it was at power-on

FIRST  = $6100     ; the pattern covers FIRST .. $7EFF
MARK   = $7F00     ; "TBX" and the number of starts seen
BOOTED = $0400     ; set in work RAM by the first start

.segment "CODE"

reset:
  lda T_STATUS
  sta before
  TEST_START

  ; work RAM seen four times; unmapped addresses read 0
  lda #$77
  sta $0123
  lda $0923
  EXPECT $77, 1, "RAM: $0923 deveria repetir $0123"
  lda $1923
  EXPECT $77, 2, "RAM: $1923 deveria repetir $0123"
  lda #$3C
  sta $1FFF
  lda $07FF
  EXPECT $3C, 3, "RAM: escrita em $1FFF deveria chegar a $07FF"
  lda $4018
  EXPECT 0, 4, "$4018 sem dispositivo deveria ler 0"
  lda $5000
  EXPECT 0, 5, "$5000 sem dispositivo deveria ler 0"
  lda $4000
  EXPECT 0, 6, "$4000 (so escrita) deveria ler 0"

  lda MARK
  cmp #'T'
  bne @go_first
  lda MARK+1
  cmp #'B'
  bne @go_first
  lda MARK+2
  cmp #'X'
  beq second_start
@go_first:
  jmp first_start

; ---- second start ---------------------------------------------------------------------
second_start:
  lda BOOTED
  EXPECT 0, 10, "reinicio: a RAM de trabalho deveria comecar zerada"
  lda before
  EXPECT $81, 11, "reinicio: $6000 deveria guardar o $81 da primeira partida"
  lda MARK+3
  EXPECT 1, 12, "reinicio: o contador de partidas salvo deveria ser 1"
  jsr point_first
  inc t_has_idx
@check:
  jsr pattern
  sta want
  lda ptr+1
  sta t_idx
  ldy #0
  lda (ptr),y
  EXPECT_VAR want, 13, "bateria: byte da PRG RAM nao voltou do arquivo (indice = pagina)"
  jsr step
  bne @check
  dec t_has_idx
  inc MARK+3
  PASS "bateria: a PRG RAM voltou do arquivo de save"

; ---- first start ----------------------------------------------------------------------
first_start:
  lda BOOTED
  EXPECT 0, 20, "primeira partida: a RAM de trabalho deveria comecar zerada"
  jsr point_first
@fill:
  jsr pattern
  ldy #0
  sta (ptr),y
  jsr step
  bne @fill
  ; read back only after every byte is written, so a mirror inside $6000-$7FFF shows
  jsr point_first
  inc t_has_idx
@verify:
  jsr pattern
  sta want
  lda ptr+1
  sta t_idx
  ldy #0
  lda (ptr),y
  EXPECT_VAR want, 21, "PRG RAM: byte lido diferente do escrito (indice = pagina)"
  jsr step
  bne @verify
  dec t_has_idx
  lda #'T'
  sta MARK
  lda #'B'
  sta MARK+1
  lda #'X'
  sta MARK+2
  lda #1
  sta MARK+3
  sta BOOTED
  NEED_RESTART "bateria: PRG RAM gravada; rode de novo para conferir o save"

point_first:
  lda #<FIRST
  sta ptr
  lda #>FIRST
  sta ptr+1
  rts

; The byte belonging at ptr: both address bytes take part, so that no two pages match.
pattern:
  lda ptr+1
  asl a
  asl a
  adc ptr+1
  eor ptr
  eor #$A5
  rts

; Next address; Z set once past the end.
step:
  inc ptr
  bne :+
  inc ptr+1
:
  lda ptr+1
  cmp #>MARK
  rts

nmi:
  rti

.segment "VECTORS"
  .word nmi, reset, unexpected
