/* same_audio A.wav B.wav: whether two WAV files of 32-bit float samples hold
 * the same audio: as many samples, each within 1e-4 of the other's (renders
 * made in blocks of other sizes differ in the last bits), and not silence.
 * Prints the largest difference; exits 0 when the same, 1 otherwise. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The samples of the file's data chunk; NULL when it has none. */
static float* samples_of(const char* path, size_t* count) {
    FILE* file = fopen(path, "rb");
    unsigned char header[12], chunk[8];
    float* samples = NULL;
    if (file == NULL || fread(header, 1, 12, file) != 12 || memcmp(header, "RIFF", 4) != 0) return NULL;
    while (fread(chunk, 1, 8, file) == 8) {
        const uint32_t size = (uint32_t)chunk[4] | (uint32_t)chunk[5] << 8 | (uint32_t)chunk[6] << 16 |
                              (uint32_t)chunk[7] << 24;
        if (memcmp(chunk, "data", 4) == 0) {
            *count = size / 4;
            samples = malloc(size + 4);
            if (samples != NULL && fread(samples, 4, *count, file) != *count) {
                free(samples);
                samples = NULL;
            }
            break;
        }
        if (fseek(file, (long)(size + (size & 1)), SEEK_CUR) != 0) break;
    }
    fclose(file);
    return samples;
}

int main(int argc, char** argv) {
    size_t count_a = 0, count_b = 0, i;
    float *a, *b;
    double largest = 0, energy = 0;
    if (argc != 3) return 2;
    a = samples_of(argv[1], &count_a);
    b = samples_of(argv[2], &count_b);
    if (a == NULL || b == NULL) {
        fprintf(stderr, "same_audio: no float samples in %s\n", a == NULL ? argv[1] : argv[2]);
        return 1;
    }
    if (count_a != count_b) {
        fprintf(stderr, "same_audio: %zu samples against %zu\n", count_a, count_b);
        return 1;
    }
    for (i = 0; i < count_a; ++i) {
        const double difference = fabs((double)a[i] - (double)b[i]);
        if (difference > largest) largest = difference;
        energy += (double)a[i] * (double)a[i];
    }
    printf("%zu samples, largest difference %g, RMS %g\n", count_a, largest, sqrt(energy / (double)count_a));
    return largest <= 1e-4 && energy / (double)count_a > 1e-6 ? 0 : 1;
}
