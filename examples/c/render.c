/* render: plays a Dorvel's Digital Music song into a WAV file, with libddm2it
 * converting it into an Impulse Tracker module in memory and libopenmpt
 * rendering that module, as openmpt123 would: 48000 Hz, stereo, 32-bit float.
 *
 *   render SONG WAVESET OUT.wav
 *
 * Build: cc render.c $(pkg-config --cflags --libs ddm2it libopenmpt) -o render */
#include <ddm2it/ddm2it.h>
#include <libopenmpt/libopenmpt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { sample_rate = 48000, frames_per_block = 1024 };

/* The whole file at `path`, or NULL (its size in *size). */
static unsigned char* read_file(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    long length;
    if (file == NULL) return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        bytes = malloc((size_t)length + 1);
        if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
            free(bytes);
            bytes = NULL;
        }
        *size = (size_t)length;
    }
    fclose(file);
    return bytes;
}

static void put_u16(FILE* out, unsigned value) {
    fputc((int)(value & 0xFF), out);
    fputc((int)(value >> 8 & 0xFF), out);
}

static void put_u32(FILE* out, uint32_t value) {
    put_u16(out, (unsigned)(value & 0xFFFF));
    put_u16(out, (unsigned)(value >> 16));
}

/* A WAV header for `frames` stereo frames of 32-bit float samples. */
static void put_wav_header(FILE* out, uint32_t frames) {
    const uint32_t data_bytes = frames * 2 * 4;
    fwrite("RIFF", 1, 4, out);
    put_u32(out, 4 + 8 + 16 + 8 + data_bytes);
    fwrite("WAVEfmt ", 1, 8, out);
    put_u32(out, 16);
    put_u16(out, 3); /* IEEE float */
    put_u16(out, 2);
    put_u32(out, sample_rate);
    put_u32(out, sample_rate * 2 * 4);
    put_u16(out, 2 * 4);
    put_u16(out, 32);
    fwrite("data", 1, 4, out);
    put_u32(out, data_bytes);
}

/* The module's audio into `out`: a header, then the samples little-endian. */
static int render(openmpt_module* module, FILE* out) {
    static float block[frames_per_block * 2];
    uint32_t frames = 0;
    size_t got;
    put_wav_header(out, 0);
    while ((got = openmpt_module_read_interleaved_float_stereo(module, sample_rate, frames_per_block,
                                                               block)) > 0) {
        size_t i;
        for (i = 0; i < got * 2; ++i) {
            uint32_t bits;
            memcpy(&bits, &block[i], sizeof bits);
            put_u32(out, bits);
        }
        frames += (uint32_t)got;
    }
    if (fseek(out, 0, SEEK_SET) != 0) return 0;
    put_wav_header(out, frames); /* now with the real length */
    return 1;
}

int main(int argc, char** argv) {
    size_t song_size = 0, waves_size = 0, module_size = 0;
    unsigned char *song_bytes, *waves_bytes;
    ddm2it_song* song;
    ddm2it_waveset* waves;
    ddm2it_output* converted;
    const unsigned char* module_bytes;
    openmpt_module* module;
    FILE* out;
    char* message = NULL;
    int status = 0;

    if (argc != 4) {
        fprintf(stderr, "usage: render SONG WAVESET OUT.wav\n");
        return 2;
    }
    song_bytes = read_file(argv[1], &song_size);
    waves_bytes = read_file(argv[2], &waves_size);
    if (song_bytes == NULL || waves_bytes == NULL) {
        fprintf(stderr, "render: cannot read %s\n", song_bytes == NULL ? argv[1] : argv[2]);
        return 1;
    }

    /* Read the waveset, then the song; the bytes are not needed afterwards. */
    waves = ddm2it_waveset_read(waves_bytes, waves_size, argv[2], &status, &message);
    free(waves_bytes);
    if (waves == NULL) {
        fprintf(stderr, "%s\n", message != NULL ? message : "out of memory");
        ddm2it_free_message(message);
        return status;
    }
    song = ddm2it_song_read(song_bytes, song_size, argv[1], &status, &message);
    free(song_bytes);
    if (song == NULL) {
        fprintf(stderr, "%s\n", message != NULL ? message : "out of memory");
        ddm2it_free_message(message);
        ddm2it_waveset_free(waves);
        return status;
    }

    /* Convert: 0 rows lets the library choose the patterns' length. */
    converted = ddm2it_convert(song, waves, 0);
    ddm2it_song_free(song);
    ddm2it_waveset_free(waves);
    if (converted == NULL || ddm2it_output_status(converted) != DDM2IT_OK) {
        fprintf(stderr, "%s\n", converted != NULL ? ddm2it_output_message(converted) : "out of memory");
        status = converted != NULL ? ddm2it_output_status(converted) : 2;
        ddm2it_output_free(converted);
        return status;
    }
    module_bytes = ddm2it_output_file_data(converted, 0, &module_size);

    /* Render the module from memory. */
    module = openmpt_module_create_from_memory2(module_bytes, module_size, NULL, NULL, NULL, NULL, NULL, NULL,
                                                NULL);
    ddm2it_output_free(converted);
    if (module == NULL) {
        fprintf(stderr, "render: libopenmpt cannot load the module\n");
        return 1;
    }
    out = fopen(argv[3], "wb");
    if (out == NULL || !render(module, out) || fclose(out) != 0) {
        fprintf(stderr, "render: cannot write %s\n", argv[3]);
        openmpt_module_destroy(module);
        return 1;
    }
    openmpt_module_destroy(module);
    return 0;
}
