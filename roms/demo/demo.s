; tembrixo demo: a small scrolling shooter that shows what the machine does.
; MMC1 board, 32 KB PRG, CHR RAM, battery-backed PRG RAM for the high score.
; Title screen, then a playfield scrolling sideways under a status bar that is split off
; by sprite 0 hit; 8x16 sprites; effects on A (shot, pulse 1) and B (bomb, noise); a
; looping tune on pulse 2, triangle and noise.

.include "nes.inc"
INES_HEADER 2, 0, 1, HDR_BATTERY

BTN_A      = $01
BTN_B      = $02
BTN_START  = $08
BTN_UP     = $10
BTN_DOWN   = $20
BTN_LEFT   = $40
BTN_RIGHT  = $80

ST_TITLE = 0
ST_PLAY  = 1
ST_OVER  = 2

CTRL_ON  = $A0           ; NMI, 8x16 sprites, background tiles at $0000
MASK_ON  = $1E

MAX_SHOTS   = 4
MAX_ENEMIES = 4
COL_ROWS    = 26         ; playfield rows 4-29, the ones a new column fills

.segment "ZEROPAGE"
nmi_ready:  .res 1       ; the main loop has finished a frame's buffers
frame:      .res 1
state:      .res 1
ctrl_now:   .res 1       ; what $2000 holds outside the column upload
mask_now:   .res 1
pad:        .res 1
pad_prev:   .res 1
pad_new:    .res 1
rng:        .res 2
ptr:        .res 2
tmp:        .res 2
camx:       .res 2
col_pending:.res 1
col_addr:   .res 2
height:     .res 1       ; terrain height of the last column, in tiles
status_dirty: .res 1
p_x:        .res 1
p_y:        .res 1
p_inv:      .res 1       ; frames of invulnerability left
lives:      .res 1
bombs:      .res 1
fire_t:     .res 1
spawn_t:    .res 1
flash_t:    .res 1
over_t:     .res 1
new_record: .res 1
played:     .res 1       ; a game has ended: the title shows its result
oam_i:      .res 1

.include "sound.inc"
.include "gfx.inc"

.segment "OAM"
oam_buf: .res 256

.segment "BSS"
col_buf:  .res COL_ROWS
score:    .res 6         ; decimal digits, most significant first
hi:       .res 6
sh_x:     .res MAX_SHOTS ; 0 = free
sh_y:     .res MAX_SHOTS
en_st:    .res MAX_ENEMIES   ; 0 free, 1 flying, 2.. exploding (frames left + 1)
en_x:     .res MAX_ENEMIES
en_y:     .res MAX_ENEMIES
en_base:  .res MAX_ENEMIES
en_ph:    .res MAX_ENEMIES

.segment "SAVE"
sav_magic: .res 4
sav_hi:    .res 6
sav_sum:   .res 1

.segment "CODE"

; ---- start-up --------------------------------------------------------------------------
reset:
  sei
  cld
  ldx #$FF
  txs
  inx
  stx PPUCTRL
  stx PPUMASK
  stx $4010
  bit PPUSTATUS
: bit PPUSTATUS
  bpl :-
  txa
: sta $00,x
  sta $0100,x
  sta $0200,x
  sta $0300,x
  sta $0400,x
  sta $0500,x
  sta $0600,x
  sta $0700,x
  inx
  bne :-
: bit PPUSTATUS
  bpl :-

  ; MMC1: vertical mirroring for side scrolling, last bank fixed at $C000, bank 0 at
  ; $8000 with the graphics, CHR in one 8 KB bank
  lda #$80
  sta $8000
  lda #$0E
  ldx #$80
  jsr mmc1_load
  lda #$00
  ldx #$E0
  jsr mmc1_load

  jsr load_chr
  jsr load_palette
  jsr load_record
  jsr sound_init
  lda #$A7
  sta rng
  lda #$1C
  sta rng+1
  jsr enter_title

main_loop:
  jsr wait_frame
  jsr read_pad
  jsr rand
  lda state
  cmp #ST_PLAY
  beq @play
  cmp #ST_OVER
  beq @over
  jsr title_update
  jmp @built
@play:
  jsr play_update
  jmp @sprites
@over:
  jsr over_update
@sprites:
  lda state                ; the game may have just gone back to the title
  beq @built
  jsr build_oam
@built:
  lda #1
  sta nmi_ready
  jmp main_loop

; Five serial writes of A's low bits to the MMC1 register whose page is X.
mmc1_load:
  stx ptr+1
  ldy #0
  sty ptr
  ldx #5
: sta (ptr),y
  lsr a
  dex
  bne :-
  rts

load_chr:
  lda #<chr_data
  sta ptr
  lda #>chr_data
  sta ptr+1
  PPU_AT $0000
  ldx #32
  ldy #0
: lda (ptr),y
  sta PPUDATA
  iny
  bne :-
  inc ptr+1
  dex
  bne :-
  rts

load_palette:
  PPU_AT $3F00
  ldx #0
: lda palette,x
  sta PPUDATA
  inx
  cpx #32
  bne :-
  rts

; ---- frame plumbing --------------------------------------------------------------------
wait_frame:
  lda frame
: cmp frame
  beq :-
  rts

read_pad:
  lda pad
  sta pad_prev
  ldx #1
  stx JOY1
  dex
  stx JOY1
  ldx #8
: lda JOY1
  lsr a
  ror pad
  dex
  bne :-
  lda pad_prev
  eor #$FF
  and pad
  sta pad_new
  rts

; 16-bit shift register; A = new low byte.
rand:
  lda rng
  asl a
  rol rng+1
  bcc :+
  eor #$2D
: sta rng
  rts

; Turns the picture and the NMI off, just after a vertical blank began.
screen_off:
  lda ctrl_now
  beq :+                   ; no NMI yet at power-on
  jsr wait_frame
: lda #0
  sta ctrl_now
  sta mask_now
  sta PPUCTRL
  sta PPUMASK
  rts

; The next NMI turns the picture on again.
screen_on:
  lda #MASK_ON
  sta mask_now
  lda #CTRL_ON
  sta ctrl_now
  bit PPUSTATUS            ; no NMI now for a vertical blank already under way
  sta PPUCTRL
  rts

; Clears both nametables and their attributes.
clear_screens:
  PPU_AT $2000
  lda #0
  ldy #8
  ldx #0
: sta PPUDATA
  inx
  bne :-
  dey
  bne :-
  rts

; Writes the text at ptr, ended by $FF (0 is the blank tile), to the nametable address
; in tmp.
put_text:
  bit PPUSTATUS
  lda tmp+1
  sta PPUADDR
  lda tmp
  sta PPUADDR
  ldy #0
: lda (ptr),y
  cmp #$FF
  beq :+
  sta PPUDATA
  iny
  bne :-
: rts

.macro TEXT_AT addr, label
  lda #<(addr)
  sta tmp
  lda #>(addr)
  sta tmp+1
  lda #<label
  sta ptr
  lda #>label
  sta ptr+1
  jsr put_text
.endmacro

; Six digits at ptr to the nametable address in tmp.
put_digits:
  bit PPUSTATUS
  lda tmp+1
  sta PPUADDR
  lda tmp
  sta PPUADDR
  ldy #0
: lda (ptr),y
  clc
  adc #1                   ; tile of digit d is d + 1
  sta PPUDATA
  iny
  cpy #6
  bne :-
  rts

.macro DIGITS_AT addr, label
  lda #<(addr)
  sta tmp
  lda #>(addr)
  sta tmp+1
  lda #<label
  sta ptr
  lda #>label
  sta ptr+1
  jsr put_digits
.endmacro

; ---- NMI -------------------------------------------------------------------------------
nmi:
  pha
  txa
  pha
  tya
  pha
  lda nmi_ready
  beq @no_upload
  lda #0
  sta OAMADDR
  lda #>oam_buf
  sta OAMDMA
  lda col_pending
  beq :+
  jsr put_column
  lda #0
  sta col_pending
: lda status_dirty
  beq :+
  jsr put_status
  lda #0
  sta status_dirty
: jsr put_palette_fx
  lda #0
  sta nmi_ready
@no_upload:
  lda ctrl_now
  sta PPUCTRL
  lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  lda mask_now
  sta PPUMASK
  jsr sound_frame
  inc frame
  lda state
  beq @done
  lda mask_now
  beq @done
  ; the status bar ends where sprite 0 meets its bottom line: wait for last frame's
  ; flag to go at the pre-render line, then for this frame's hit
  ldx #0
: bit PPUSTATUS
  bvc :+
  dex
  bne :-
: ldx #0
  ldy #8
: bit PPUSTATUS
  bvs :+
  dex
  bne :-
  dey
  bne :-
: lda camx
  sta PPUSCROLL
  lda #0
  sta PPUSCROLL
  lda camx+1
  and #1
  ora ctrl_now
  sta PPUCTRL
@done:
  pla
  tay
  pla
  tax
  pla
  rti

; The column in col_buf, top to bottom, at col_addr.
put_column:
  lda ctrl_now
  ora #$04                 ; address step 32: down the column
  sta PPUCTRL
  bit PPUSTATUS
  lda col_addr+1
  sta PPUADDR
  lda col_addr
  sta PPUADDR
  ldx #0
: lda col_buf,x
  sta PPUDATA
  inx
  cpx #COL_ROWS
  bne :-
  lda ctrl_now
  sta PPUCTRL
  rts

put_status:
  DIGITS_AT $2028, score
  DIGITS_AT $2039, hi
  bit PPUSTATUS
  lda #$20
  sta PPUADDR
  lda #$47
  sta PPUADDR
  lda lives
  clc
  adc #1
  sta PPUDATA
  lda #$20
  sta PPUADDR
  lda #$58
  sta PPUADDR
  lda bombs
  clc
  adc #1
  sta PPUDATA
  rts

; Backdrop flash of the bomb, and the blinking "start" line of the title.
put_palette_fx:
  bit PPUSTATUS
  lda #$3F
  sta PPUADDR
  lda #$00
  sta PPUADDR
  lda flash_t
  and #2
  beq :+
  lda #$30
  bne :++
: lda #$0F
: sta PPUDATA
  lda #$3F
  sta PPUADDR
  lda #$0B
  sta PPUADDR
  lda frame
  and #$20
  beq :+
  lda #$0F
  bne :++
: lda #$30
: sta PPUDATA
  rts

irq:
  rti

; ---- high score in battery RAM ---------------------------------------------------------
load_record:
  ldx #3
: lda sav_magic,x
  cmp magic,x
  bne @fresh
  dex
  bpl :-
  lda #$5A
  ldx #5
: ldy sav_hi,x
  cpy #10
  bcs @fresh
  clc
  adc sav_hi,x
  dex
  bpl :-
  cmp sav_sum
  bne @fresh
  ldx #5
: lda sav_hi,x
  sta hi,x
  dex
  bpl :-
  rts
@fresh:
  ldx #5
  lda #0
: sta hi,x
  dex
  bpl :-
save_record:
  ldx #3
: lda magic,x
  sta sav_magic,x
  dex
  bpl :-
  ldx #5
: lda hi,x
  sta sav_hi,x
  dex
  bpl :-
  lda #$5A
  ldx #5
: clc
  adc hi,x
  dex
  bpl :-
  sta sav_sum
  rts

; ---- title -----------------------------------------------------------------------------
enter_title:
  jsr screen_off
  lda #ST_TITLE
  sta state
  lda #0
  sta flash_t
  jsr clear_screens
  ; a sky of stars where no text goes: rows 0-7 and 28-29
  ldx #40
@star:
  jsr rand
  sta tmp
  txa
  and #1
  beq @top
  lda tmp
  and #$3F
  ora #$80
  sta tmp
  lda #$23
  bne @put
@top:
  lda #$20
@put:
  bit PPUSTATUS
  sta PPUADDR
  lda tmp
  sta PPUADDR
  txa
  and #2
  lsr a
  clc
  adc #T_STAR1
  sta PPUDATA
  dex
  bne @star

  ; a frame of border tiles around the name
  PPU_AT $2124
  lda #T_BORDER
  ldx #24
: sta PPUDATA
  dex
  bne :-
  PPU_AT $21A4
  lda #T_BORDER
  ldx #24
: sta PPUDATA
  dex
  bne :-
  TEXT_AT $2169, s_name
  TEXT_AT $21E7, s_subtitle
  TEXT_AT $224A, s_start
  TEXT_AT $2288, s_record
  DIGITS_AT $2290, hi
  lda played
  beq :+
  TEXT_AT $22C7, s_last
  DIGITS_AT $22D4, score
  lda new_record
  beq :+
  TEXT_AT $22E9, s_new_record
: TEXT_AT $2325, s_help1
  TEXT_AT $2345, s_help2
  ; the start line uses palette 2, whose colour 3 blinks
  PPU_AT $23E0
  lda #$A0
  ldx #8
: sta PPUDATA
  dex
  bne :-

  lda #0
  ldx #0
: sta oam_buf,x
  inx
  bne :-
  jsr hide_sprites_from0
  jsr screen_on
  rts

title_update:
  ; the ship bobs beside the name
  lda frame
  asl a
  and #63
  tax
  lda SINE,x
  lsr a
  lsr a
  clc
  adc #82
  sta oam_buf+0
  sta oam_buf+4
  lda #S_SHIP_L
  sta oam_buf+1
  lda #S_SHIP_R
  sta oam_buf+5
  lda #0
  sta oam_buf+2
  sta oam_buf+6
  lda #40
  sta oam_buf+3
  lda #48
  sta oam_buf+7
  lda pad_new
  and #BTN_START
  beq :+
  jsr sfx_start
  jmp enter_play
: rts

; Hides every sprite from entry oam_i on.
hide_sprites:
  ldx oam_i
  lda #$F0
: sta oam_buf,x
  inx
  inx
  inx
  inx
  bne :-
  rts

hide_sprites_from0:
  lda #8
  sta oam_i
  jmp hide_sprites

; ---- game ------------------------------------------------------------------------------
enter_play:
  jsr screen_off
  lda #ST_PLAY
  sta state
  jsr clear_screens
  ; status bar: two rows of text over a border line
  TEXT_AT $2021, s_score
  TEXT_AT $2031, s_hi
  TEXT_AT $2041, s_lives
  TEXT_AT $2051, s_bombs
  PPU_AT $2060
  lda #T_BORDER
  ldx #32
: sta PPUDATA
  dex
  bne :-
  ; attributes of both nametables: text, sky (palette 3), ground (palette 1)
  lda #$23
  jsr put_attributes
  lda #$27
  jsr put_attributes

  ldx #5
  lda #0
: sta score,x
  dex
  bpl :-
  ldx #MAX_ENEMIES - 1
: sta en_st,x
  dex
  bpl :-
  ldx #MAX_SHOTS - 1
: sta sh_x,x
  dex
  bpl :-
  sta camx
  sta camx+1
  sta p_inv
  sta fire_t
  sta flash_t
  sta col_pending
  sta new_record
  lda #3
  sta lives
  sta bombs
  sta height
  lda #40
  sta p_x
  lda #100
  sta p_y
  lda #90
  sta spawn_t
  ; the first 34 columns, straight into the nametables
  lda #0
  sta tmp+1
@col:
  lda tmp+1
  jsr gen_column
  jsr put_column
  inc tmp+1
  lda tmp+1
  cmp #34
  bne @col
  jsr put_status
  jsr build_oam
  jsr screen_on
  rts

; A = $23 or $27: the attribute table of that nametable.
put_attributes:
  bit PPUSTATUS
  sta PPUADDR
  lda #$C0
  sta PPUADDR
  ldx #0
: lda attr_play,x
  sta PPUDATA
  inx
  cpx #64
  bne :-
  rts

; Builds the column of world column A (only its low 6 bits place it) in col_buf.
gen_column:
  and #63
  sta tmp
  ; $2080 is row 4 of nametable 0; columns 32-63 are in nametable 1 at $2480
  and #31
  clc
  adc #$80
  sta col_addr
  lda tmp
  and #32
  lsr a
  lsr a
  lsr a
  ora #$20
  sta col_addr+1
  ldx #COL_ROWS - 1
  lda #0
: sta col_buf,x
  dex
  bpl :-
  ; one star in half of the columns, rows 5-20
  jsr rand
  lsr a
  bcc @terrain
  tay
  and #$0F
  tax
  inx
  tya
  and #$10
  beq :+
  lda #T_STAR2 - T_STAR1
: clc
  adc #T_STAR1
  sta col_buf,x
@terrain:
  ; the ground rises or falls by at most one tile a column, between 1 and 5 tiles
  jsr rand
  and #3
  beq @down
  cmp #3
  bne @level
  lda height
  cmp #5
  bcs @level
  inc height
  bne @level
@down:
  lda height
  cmp #2
  bcc @level
  dec height
@level:
  lda #COL_ROWS
  sec
  sbc height
  tax                      ; first ground row in col_buf
  lda #T_GRASS
  sta col_buf,x
  inx
  lda #T_DIRT
: cpx #COL_ROWS
  beq :+
  sta col_buf,x
  inx
  bne :-
: ; now and then a rock on the grass
  jsr rand
  and #$0F
  bne :+
  lda #COL_ROWS - 1
  sec
  sbc height
  tax
  lda #T_ROCK
  sta col_buf,x
: rts

play_update:
  ; scroll one pixel; a new column enters the hidden side every eight
  inc camx
  bne :+
  inc camx+1
: lda camx
  and #7
  bne :+
  lda camx+1
  sta tmp
  lda camx
  lsr tmp
  ror a
  lsr tmp
  ror a
  lsr tmp
  ror a
  clc
  adc #33
  jsr gen_column
  lda #1
  sta col_pending
:
  jsr move_player
  jsr player_weapons
  jsr move_shots
  jsr move_enemies
  jsr hit_enemies
  jsr hit_player
  lda flash_t
  beq :+
  dec flash_t
: rts

move_player:
  lda pad
  and #BTN_UP
  beq :+
  lda p_y
  cmp #42
  bcc :+
  dec p_y
  dec p_y
: lda pad
  and #BTN_DOWN
  beq :+
  lda p_y
  cmp #175
  bcs :+
  inc p_y
  inc p_y
: lda pad
  and #BTN_LEFT
  beq :+
  lda p_x
  cmp #10
  bcc :+
  dec p_x
  dec p_x
: lda pad
  and #BTN_RIGHT
  beq :+
  lda p_x
  cmp #222
  bcs :+
  inc p_x
  inc p_x
: lda p_inv
  beq :+
  dec p_inv
: rts

player_weapons:
  lda fire_t
  beq :+
  dec fire_t
: lda pad_new
  and #BTN_A
  bne @fire
  lda pad
  and #BTN_A
  beq @bomb
  lda fire_t
  bne @bomb
@fire:
  ldx #MAX_SHOTS - 1
: lda sh_x,x
  beq :+
  dex
  bpl :-
  bmi @bomb
: lda p_x
  clc
  adc #14
  sta sh_x,x
  lda p_y
  clc
  adc #4
  sta sh_y,x
  lda #10
  sta fire_t
  jsr sfx_shot
@bomb:
  lda pad_new
  and #BTN_B
  beq @done
  lda bombs
  beq @done
  dec bombs
  inc status_dirty
  lda #12
  sta flash_t
  ldx #2
  jsr sfx_noise
  ldx #MAX_ENEMIES - 1
: lda en_st,x
  cmp #1
  bne :+
  jsr blow_up
: dex
  bpl :--
@done:
  rts

move_shots:
  ldx #MAX_SHOTS - 1
@next:
  lda sh_x,x
  beq @skip
  clc
  adc #5
  cmp #248
  bcc :+
  lda #0
: sta sh_x,x
@skip:
  dex
  bpl @next
  rts

move_enemies:
  dec spawn_t
  bne @move
  jsr rand
  and #31
  clc
  adc #28
  sta spawn_t
  ldx #MAX_ENEMIES - 1
: lda en_st,x
  beq :+
  dex
  bpl :-
  bmi @move
: lda #1
  sta en_st,x
  lda #240
  sta en_x,x
  jsr rand
  and #$7F
  cmp #104
  bcc :+
  sbc #40
: clc
  adc #44
  sta en_base,x
  jsr rand
  sta en_ph,x
@move:
  ldx #MAX_ENEMIES - 1
@each:
  lda en_st,x
  beq @skip
  cmp #1
  beq @fly
  ; exploding
  sec
  sbc #1
  cmp #1
  bne :+
  lda #0
: sta en_st,x
  jmp @skip
@fly:
  lda en_x,x
  sec
  sbc #1
  ldy frame
  cpy #$80
  bcc :+
  sbc #0
: bit frame
  bvc :+
  sec
  sbc #1
: bcs :+
  lda #0
  sta en_st,x
  beq @skip
: cmp #4
  bcs :+
  lda #0
  sta en_st,x
  beq @skip
: sta en_x,x
  lda en_ph,x
  clc
  adc #1
  sta en_ph,x
  and #63
  tay
  lda SINE,y
  clc
  adc en_base,x
  sec
  sbc #16
  sta en_y,x
@skip:
  dex
  bpl @each
  rts

; Enemy X explodes and scores 10.
blow_up:
  lda #18
  sta en_st,x
  txa
  pha
  ldy #4
: lda score,y
  clc
  adc #1
  cmp #10
  bcc :+
  lda #0
  sta score,y
  dey
  bpl :-
  bmi :++
: sta score,y
: inc status_dirty
  pla
  tax
  rts

hit_enemies:
  ldy #MAX_SHOTS - 1
@shot:
  lda sh_x,y
  beq @next_shot
  ldx #MAX_ENEMIES - 1
@enemy:
  lda en_st,x
  cmp #1
  bne @next_enemy
  ; shot point (x + 6, y + 4) inside the enemy's 16x14 box
  lda sh_x,y
  clc
  adc #6
  sec
  sbc en_x,x
  cmp #16
  bcs @next_enemy
  lda sh_y,y
  clc
  adc #4
  sec
  sbc en_y,x
  cmp #14
  bcs @next_enemy
  lda #0
  sta sh_x,y
  tya
  pha
  jsr blow_up
  ldx #0
  jsr sfx_noise
  pla
  tay
  jmp @next_shot
@next_enemy:
  dex
  bpl @enemy
@next_shot:
  dey
  bpl @shot
  rts

hit_player:
  lda p_inv
  bne @done
  ldx #MAX_ENEMIES - 1
@enemy:
  lda en_st,x
  cmp #1
  bne @next
  ; boxes 12x10 around both centres
  lda p_x
  sec
  sbc en_x,x
  clc
  adc #12
  cmp #24
  bcs @next
  lda p_y
  sec
  sbc en_y,x
  clc
  adc #10
  cmp #20
  bcs @next
  jsr blow_up
  txa
  pha
  ldx #1
  jsr sfx_noise
  pla
  tax
  lda #100
  sta p_inv
  lda #3
  sta bombs
  dec lives
  inc status_dirty
  lda lives
  bne @done
  lda #ST_OVER
  sta state
  lda #150
  sta over_t
  rts
@next:
  dex
  bpl @enemy
@done:
  rts

over_update:
  jsr move_shots
  jsr move_enemies
  lda flash_t
  beq :+
  dec flash_t
: dec over_t
  beq :+
  rts
: ; a better score than the record replaces it in battery RAM
  ldx #0
: lda score,x
  cmp hi,x
  bcc @keep
  bne @better
  inx
  cpx #6
  bne :-
  beq @keep
@better:
  ldx #5
: lda score,x
  sta hi,x
  dex
  bpl :-
  jsr save_record
  lda #1
  sta new_record
@keep:
  lda #1
  sta played
  jmp enter_title

; Sprite 0 under the status bar's bottom line, then the ship, shots and enemies.
build_oam:
  lda #23
  sta oam_buf+0
  lda #S_MARK
  sta oam_buf+1
  lda #$20                 ; behind the background: only its hit is wanted
  sta oam_buf+2
  lda #240
  sta oam_buf+3
  ldx #4
  lda state
  cmp #ST_OVER
  beq @shots
  lda p_inv
  and #4
  bne @shots
  lda p_y
  sta oam_buf,x
  sta oam_buf+4,x
  lda #S_SHIP_L
  sta oam_buf+1,x
  lda #S_SHIP_R
  sta oam_buf+5,x
  lda #0
  sta oam_buf+2,x
  sta oam_buf+6,x
  lda p_x
  sta oam_buf+3,x
  clc
  adc #8
  sta oam_buf+7,x
  ldx #12
@shots:
  ldy #MAX_SHOTS - 1
: lda sh_x,y
  beq :+
  sta oam_buf+3,x
  lda sh_y,y
  sta oam_buf,x
  lda #S_SHOT
  sta oam_buf+1,x
  lda #2
  sta oam_buf+2,x
  inx
  inx
  inx
  inx
: dey
  bpl :--
  ldy #MAX_ENEMIES - 1
@enemy:
  lda en_st,y
  beq @next
  lda en_y,y
  sta oam_buf,x
  sta oam_buf+4,x
  lda en_x,y
  sta oam_buf+3,x
  clc
  adc #8
  sta oam_buf+7,x
  lda en_st,y
  cmp #1
  bne @boom
  lda #1
  sta oam_buf+2,x
  sta oam_buf+6,x
  lda frame
  and #8
  bne :+
  lda #S_ENEMY_L
  sta oam_buf+1,x
  lda #S_ENEMY_R
  sta oam_buf+5,x
  jmp @placed
: lda #S_ENEMY2_L
  sta oam_buf+1,x
  lda #S_ENEMY2_R
  sta oam_buf+5,x
  jmp @placed
@boom:
  lda #3
  sta oam_buf+2,x
  sta oam_buf+6,x
  lda en_st,y
  cmp #10
  bcc :+
  lda #S_BOOM_L
  sta oam_buf+1,x
  lda #S_BOOM_R
  sta oam_buf+5,x
  jmp @placed
: lda #S_BOOM2_L
  sta oam_buf+1,x
  lda #S_BOOM2_R
  sta oam_buf+5,x
@placed:
  txa
  clc
  adc #8
  tax
@next:
  dey
  bpl @enemy
  stx oam_i
  jmp hide_sprites

.segment "RODATA"
magic: .byte "TBX1"

palette:
  .byte $0F, $12, $22, $30,   $0F, $07, $1A, $2A,   $0F, $12, $22, $30,   $0F, $00, $10, $30
  .byte $0F, $11, $21, $28,   $0F, $05, $16, $27,   $0F, $27, $38, $30,   $0F, $06, $16, $28

; status rows 0-3: palette 0; sky rows 4-23: palette 3; ground rows 24-29: palette 1
attr_play:
  .res 8, $00
  .res 40, $FF
  .res 16, $55

SINE:
  .byte 16, 18, 19, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 31, 32, 32
  .byte 32, 32, 32, 31, 31, 30, 29, 28, 27, 26, 25, 24, 22, 21, 19, 18
  .byte 16, 14, 13, 11, 10, 8, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0
  .byte 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 13, 14

s_name:       .byte "T E M B R I X O", $FF
s_subtitle:   .byte "PATRULHA  ESTELAR", $FF
s_start:      .byte "APERTE START", $FF
s_record:     .byte "RECORDE", $FF
s_last:       .byte "FIM DE JOGO:", $FF
s_new_record: .byte "NOVO RECORDE!", $FF
s_help1:      .byte "SETAS: MOVER  A: TIRO", $FF
s_help2:      .byte "B: BOMBA  TRES POR VIDA", $FF
s_score:      .byte "PONTOS", $FF
s_hi:         .byte "RECORDE", $FF
s_lives:      .byte "VIDAS", $FF
s_bombs:      .byte "BOMBAS", $FF

.segment "VECTORS"
  .word nmi, reset, irq
