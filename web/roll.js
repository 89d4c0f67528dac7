// The piano roll of the module playing: time across, pitch up, a colour for
// each track, and the playhead at the player's position. The song is shown a
// page of time at a time; the page turns when the playhead reaches its end.
// A click seeks to the time under it.
//
//   const roll = new PianoRoll(canvas, { onSeek(seconds) { ... } });
//   roll.show({ notes, count, low, high }, duration);  // from songNotes
//   roll.setDuration(duration);                         // when the player knows it
//   roll.follow(() => seconds);                         // drawn every frame while shown
const PAGE_SECONDS = 12;

// A colour per track: hues around the circle, lighter on a dark background.
function trackColour(track, dark) {
    const hue = (track * 137.508 + 200) % 360;
    return dark ? `hsl(${hue} 75% 68%)` : `hsl(${hue} 70% 38%)`;
}

export class PianoRoll {
    constructor(canvas, { onSeek }) {
        this.canvas = canvas;
        this.song = null;
        this.duration = 0;
        this.pageStart = -1;
        this.layer = document.createElement('canvas');  // the notes of the page shown, drawn once per page
        this.position = () => 0;
        this.frame = 0;
        canvas.addEventListener('click', (event) => {
            if (!this.song) return;
            const box = canvas.getBoundingClientRect();
            const seconds = this.pageStart + ((event.clientX - box.left) / box.width) * this.pageSeconds();
            onSeek(Math.min(Math.max(seconds, 0), this.duration));
        });
        const redraw = () => { this.pageStart = -1; };
        window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', redraw);
        new ResizeObserver(redraw).observe(canvas);
    }

    pageSeconds() {
        return Math.min(PAGE_SECONDS, Math.max(this.duration, 1));
    }

    show(song, duration) {
        this.song = song;
        this.setDuration(duration);
        this.canvas.hidden = false;
        this.canvas.dataset.notes = String(song.count);
    }

    // The module's duration, which sets how much of the song a page shows.
    setDuration(duration) {
        this.duration = duration;
        this.pageStart = -1;
    }

    hide() {
        this.song = null;
        this.canvas.hidden = true;
    }

    // Draws at every frame the position `seconds()` gives, while shown.
    follow(seconds) {
        this.position = seconds;
        if (this.frame) return;
        const frame = () => {
            this.frame = requestAnimationFrame(frame);
            if (this.song) this.draw(this.position());
        };
        this.frame = requestAnimationFrame(frame);
    }

    // Sizes both canvases to the element's pixels; true when they changed.
    fit() {
        const ratio = window.devicePixelRatio || 1;
        const width = Math.round(this.canvas.clientWidth * ratio);
        const height = Math.round(this.canvas.clientHeight * ratio);
        if (this.canvas.width === width && this.canvas.height === height) return false;
        for (const canvas of [this.canvas, this.layer]) {
            canvas.width = width;
            canvas.height = height;
        }
        return true;
    }

    drawPage() {
        const { layer, song } = this;
        const context = layer.getContext('2d');
        const style = getComputedStyle(this.canvas);
        const dark = window.matchMedia('(prefers-color-scheme: dark)').matches;
        context.fillStyle = style.getPropertyValue('--roll-back').trim() || '#fff';
        context.fillRect(0, 0, layer.width, layer.height);
        const span = this.pageSeconds();
        const low = song.low - 1;
        const pitches = song.high - low + 2;
        const step = layer.height / pitches;
        const ratio = window.devicePixelRatio || 1;
        // A faint line at every C.
        context.fillStyle = style.getPropertyValue('--roll-line').trim() || '#ccc';
        for (let note = Math.ceil(low / 12) * 12; note <= song.high + 1; note += 12) {
            context.fillRect(0, layer.height - (note - low + 1) * step, layer.width, 1);
        }
        const end = this.pageStart + span;
        const colours = new Map();
        for (let n = 0; n < song.count; ++n) {
            const start = song.notes[4 * n];
            const stop = song.notes[4 * n + 1];
            if (stop < this.pageStart || start > end) continue;
            const track = song.notes[4 * n + 3];
            if (!colours.has(track)) colours.set(track, trackColour(track, dark));
            context.fillStyle = colours.get(track);
            const x = ((start - this.pageStart) / span) * layer.width;
            const width = Math.max(((stop - start) / span) * layer.width - 1, 2);
            const y = layer.height - (song.notes[4 * n + 2] - low + 1) * step;
            context.fillRect(x, y, width, Math.max(step - 1, 3 * ratio));
        }
    }

    draw(seconds) {
        const span = this.pageSeconds();
        const page = Math.min(Math.floor(seconds / span) * span, Math.max(this.duration - span, 0));
        const resized = this.fit();
        if (resized || page !== this.pageStart) {
            this.pageStart = page;
            this.drawPage();
        }
        const context = this.canvas.getContext('2d');
        context.drawImage(this.layer, 0, 0);
        const x = Math.round(((seconds - this.pageStart) / span) * this.canvas.width);
        context.fillStyle = getComputedStyle(this.canvas).getPropertyValue('--roll-head').trim() || '#c00';
        context.fillRect(x - 1, 0, 2 * (window.devicePixelRatio || 1), this.canvas.height);
        // For scripts (and the tests): what is drawn.
        Object.assign(this.canvas.dataset, {
            position: String(seconds), pageStart: String(this.pageStart), pageSeconds: String(span),
            playheadX: String(x / (window.devicePixelRatio || 1)),
        });
    }
}
