// Records the microphone inside Brelta's hidden recorder page and hands it to the application, chunk by
// chunk, through the web channel object "webViewAudioRecorder".
//
// The audio crosses as 16-bit little-endian mono PCM at the rate the microphone captures at (the start's
// answer names it, "audio/L16;rate=44100;channels=1"): the browser captures in floating point and in stereo
// whatever the request asks, and our echo canceller wants the raw microphone, so the page mixes it down
// before it is encoded for the channel. It reads the capture's frames as they come (MediaStreamTrackProcessor),
// not through an audio graph: a graph runs at the pace of the output device it plays to, and the capture
// drops whatever that output, stalled or starved of CPU, did not take in time.
//
// Messages posted to the application (one argument of the object's post() slot):
//   {event: "data-available", recordingId, sequence, data}     the next chunk of the recording, in base64
//   {event: "data-available", recordingId, sequence?, error}   the recording failed; `error` says why
//   {event: "call-finished", callId, value} / {..., error}      how a call made through breltaPageCall ended
// Chunks of one recording are numbered from 0 and posted strictly in order.
//
// Runs after qwebchannel.js, in the page's own world.
(function () {
    'use strict';

    const HANDLER = 'webViewAudioRecorder';
    // The frames the browser keeps for us while this page's thread is too busy to read them (10 to 25 ms
    // each): beyond that it drops the oldest, so half a minute at least of a stalled page costs nothing.
    const QUEUED_CAPTURE_FRAMES = 3000;
    // How long a stop waits for the capture to reach the moment it was asked at.
    const STOP_WAIT_MS = 3000;

    let bridge = null;
    const waiting = []; // posted before the channel was up

    function post(message) {
        if (bridge)
            bridge.post(message);
        else
            waiting.push(message);
    }

    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects[HANDLER];
        for (const message of waiting.splice(0))
            bridge.post(message);
    });

    function describe(error) {
        if (error && error.name && error.message)
            return error.name + ': ' + error.message;
        return String(error);
    }

    function setStatus(text) {
        const status = document.getElementById('status');
        if (status)
            status.textContent = 'status: ' + text;
    }

    function toBase64(samples) {
        const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000)
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return btoa(text);
    }

    let current = null;
    // Recordings the application gave up on while their start was still under way: such a start lets its
    // microphone go as soon as it has it, instead of capturing for nobody.
    const abandoned = new Set();

    function fail(recording, text) {
        if (recording.failed)
            return;
        recording.failed = true;
        // A start still waiting for the first audio fails with it, at once.
        if (recording.heard) {
            recording.heard = null;
            recording.refused(new Error(text));
        }
        setStatus('failed');
        post({event: 'data-available', recordingId: recording.id, error: text});
    }

    // Posts what has been collected as the next chunk.
    function postChunk(recording) {
        if (recording.frames === 0 || !recording.posts || recording.failed)
            return;
        const samples = new Int16Array(recording.frames);
        let at = 0;
        for (const block of recording.blocks) {
            samples.set(block, at);
            at += block.length;
        }
        recording.blocks = [];
        recording.frames = 0;
        const sequence = recording.sequence++;
        try {
            post({event: 'data-available', recordingId: recording.id, sequence: sequence, data: toBase64(samples)});
        } catch (error) {
            fail(recording, 'cannot post chunk ' + sequence + ': ' + describe(error));
        }
    }

    // One plane of `data` as 32-bit floats.
    function plane(data, index) {
        const samples = new Float32Array(data.numberOfFrames);
        data.copyTo(samples, {planeIndex: index, format: 'f32-planar'});
        return samples;
    }

    // The frame mixed down to mono 16-bit samples.
    function toMonoPcm(data) {
        const channels = data.numberOfChannels;
        const sum = plane(data, 0);
        for (let c = 1; c < channels; ++c) {
            const next = plane(data, c);
            for (let i = 0; i < sum.length; ++i)
                sum[i] += next[i];
        }
        const out = new Int16Array(sum.length);
        for (let i = 0; i < sum.length; ++i) {
            const v = Math.max(-1, Math.min(1, sum[i] / channels));
            out[i] = Math.round(v < 0 ? v * 32768 : v * 32767);
        }
        return out;
    }

    // When the frame was captured, in this page's performance.now() time. The frames' own timestamps run on
    // a clock of the browser's; its offset is the shortest time from a frame's end to its reading seen so
    // far, which a page that reads late lengthens and never shortens.
    function capturedAt(recording, data) {
        const ms = data.timestamp / 1000;
        const offset = performance.now() - (ms + data.duration / 1000);
        if (recording.clockOffset === null || offset < recording.clockOffset)
            recording.clockOffset = offset;
        return ms + recording.clockOffset;
    }

    // Whether audio captured at `ms` falls in a pause.
    function paused(recording, ms) {
        return recording.pauses.some(function (pause) { return ms >= pause.from && ms < pause.to; });
    }

    // Takes the microphone's frames as the capture hands them over, at the capture's own pace: nothing else
    // (an output device, an audio graph) sets the pace, so a page that is late only reads a longer queue.
    async function pump(recording) {
        for (;;) {
            let read;
            const asked = performance.now();
            try {
                read = await recording.reader.read();
            } catch (error) {
                if (!recording.released)
                    fail(recording, 'the microphone cannot be read: ' + describe(error));
                break;
            }
            if (read.done)
                break;
            const data = read.value;
            // Whether the frame was waited for, rather than queued while the page was busy.
            const waitedFor = performance.now() - asked >= data.duration / 2000;
            try {
                if (recording.released)
                    continue;
                const at = capturedAt(recording, data);
                if (recording.rate === null)
                    recording.rate = data.sampleRate;
                if (data.sampleRate !== recording.rate) {
                    fail(recording, 'the microphone went from ' + recording.rate + ' Hz to ' + data.sampleRate + ' Hz');
                    continue;
                }
                if (recording.stopAt !== null && at >= recording.stopAt) {
                    recording.stopReached();
                    continue;
                }
                if (paused(recording, at)) {
                    recording.pausedMs += data.duration / 1000;
                    continue;
                }
                const block = toMonoPcm(data);
                recording.blocks.push(block);
                recording.frames += block.length;
                recording.captured += block.length;
                if (recording.heard) {
                    // All the audio taken so far was captured before this frame was read, so the first audio
                    // was captured at least that long before now. A page busy at the start reads its first
                    // frames late, all at once, which would place the start late and the other side's voice
                    // out of the echo canceller's reach: the start is told once a frame after the first was
                    // waited for, the reading having caught up with the capture (or after ten seconds of it,
                    // for a page that never catches up).
                    const startedAt = Date.now() - recording.captured * 1000 / recording.rate;
                    recording.startedAt = Math.min(recording.startedAt, startedAt);
                    const caughtUp = waitedFor && recording.captured > block.length;
                    if (caughtUp || recording.captured >= 10 * recording.rate) {
                        recording.heard(recording.startedAt);
                        recording.heard = null;
                    }
                }
                if (recording.frames >= recording.rate)
                    postChunk(recording);
            } catch (error) {
                fail(recording, 'cannot convert the microphone\'s audio: ' + describe(error));
            } finally {
                data.close();
            }
        }
        recording.stopReached();
    }

    function release(recording) {
        recording.released = true;
        recording.reader.cancel().catch(function () {});
        recording.stream.getTracks().forEach(function (track) { track.stop(); });
    }

    window.startRecording = async function (postEventOnDataAvailable, recordingId) {
        if (current)
            throw new Error('a recording is already running');
        const id = recordingId === undefined ? '' : String(recordingId);
        const stream = await navigator.mediaDevices.getUserMedia({
            audio: {
                echoCancellation: false,
                noiseSuppression: false,
                autoGainControl: false,
                channelCount: 1,
            },
            video: false,
        });
        if (abandoned.delete(id)) {
            stream.getTracks().forEach(function (track) { track.stop(); });
            throw new Error('the recording was abandoned while it started');
        }
        let reader;
        try {
            const track = stream.getAudioTracks()[0];
            const processor = new MediaStreamTrackProcessor({track: track, maxBufferSize: QUEUED_CAPTURE_FRAMES});
            reader = processor.readable.getReader();
        } catch (error) {
            stream.getTracks().forEach(function (track) { track.stop(); });
            throw error;
        }
        const recording = {
            id: id,
            stream: stream,
            reader: reader,
            posts: postEventOnDataAvailable === true,
            sequence: 0,
            blocks: [],
            frames: 0,
            captured: 0, // frames taken, over the whole recording
            pausedMs: 0, // of audio left out
            clockOffset: null,
            pauses: [], // {from, to} in performance.now() time
            stopAt: null, // the capture is taken up to here
            stopReached: function () {},
            rate: null, // of the capture, from its first frame
            heard: null, // resolves with the time the first audio was captured
            startedAt: Infinity, // the earliest that time can be, as the frames read so far tell
            refused: null, // rejects the start
            released: false,
            failed: false,
        };
        const firstAudio = new Promise(function (resolve, reject) {
            recording.heard = resolve;
            recording.refused = reject;
        });
        stream.getAudioTracks().forEach(function (track) {
            track.onended = function () { fail(recording, 'the microphone went away'); };
        });
        pump(recording);
        // The recording runs once the microphone's first audio is in: a fresh sound server can take seconds.
        let startedAt;
        try {
            startedAt = await firstAudio;
        } catch (error) {
            release(recording);
            throw error;
        }
        if (abandoned.delete(id)) {
            release(recording);
            throw new Error('the recording was abandoned while it started');
        }
        current = recording;
        setStatus('recording');
        return {
            recordingId: recording.id,
            startedAt: startedAt,
            format: 'audio/L16;rate=' + recording.rate + ';channels=1',
        };
    };

    window.stopRecording = async function () {
        const recording = current;
        if (!recording)
            throw new Error('no recording is running');
        current = null;
        // The last chunk is all that was captured until now, however far behind the reading is.
        const startedWait = performance.now();
        await new Promise(function (resolve) {
            recording.stopReached = resolve;
            recording.stopAt = startedWait;
            setTimeout(resolve, STOP_WAIT_MS);
        });
        postChunk(recording);
        release(recording);
        setStatus('idle');
        // For the log: what was taken and left out, which add up to the time from the first audio to the stop
        // unless audio was lost.
        const seconds = function (ms) { return Math.round(ms) / 1000; };
        return {
            recordingId: recording.id,
            chunks: recording.sequence,
            capturedSeconds: seconds(recording.captured * 1000 / recording.rate),
            pausedSeconds: seconds(recording.pausedMs),
            stopWaitedMs: Math.round(performance.now() - startedWait),
        };
    };

    // The application gave up on the start of `recordingId` (it did not answer in time): whether that start
    // is still under way or has finished since, its microphone is let go and nothing of it is posted.
    window.abandonRecording = async function (recordingId) {
        const id = String(recordingId);
        if (current && current.id === id) {
            const recording = current;
            current = null;
            recording.posts = false;
            release(recording);
            setStatus('idle');
            return {recordingId: id, abandoned: 'running'};
        }
        abandoned.add(id);
        return {recordingId: id, abandoned: 'starting'};
    };

    // Audio captured from now until the resume is not in the recording; the microphone stays open so the
    // resume is at once.
    window.pauseRecording = function () {
        if (!current)
            throw new Error('no recording is running');
        current.pauses.push({from: performance.now(), to: Infinity});
        setStatus('paused');
        return {recordingId: current.id};
    };

    window.resumeRecording = function () {
        if (!current)
            throw new Error('no recording is running');
        const pause = current.pauses[current.pauses.length - 1];
        if (pause && pause.to === Infinity)
            pause.to = performance.now();
        setStatus('recording');
        return {recordingId: current.id};
    };

    // Runs `body` and posts how it ended, once its promise (if any) has settled: the application cannot
    // await a promise through runJavaScript.
    window.breltaPageCall = function (callId, body) {
        Promise.resolve()
            .then(body)
            .then(function (value) {
                post({event: 'call-finished', callId: callId, value: value === undefined ? null : value});
            }, function (error) {
                post({event: 'call-finished', callId: callId, error: describe(error)});
            });
        return true;
    };
})();
