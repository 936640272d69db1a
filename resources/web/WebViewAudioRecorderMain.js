// Records the microphone inside Brelta's hidden recorder page and hands it to the application, chunk by
// chunk, through the web channel object "webViewAudioRecorder".
//
// The audio crosses as 16-bit little-endian mono PCM at 48 kHz ("audio/L16;rate=48000;channels=1"): the
// browser captures in floating point and in stereo whatever the request asks, and our echo canceller wants
// the raw microphone, so an audio worklet brings it down before it is encoded for the channel.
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
    const SAMPLE_RATE = 48000;
    const FORMAT = 'audio/L16;rate=48000;channels=1';
    // The worklet hands over a second at a time, as the channel takes it: each block handed over wakes the
    // page's main thread. Its first block is a tenth of a second, so that the start is told at once, and the
    // next one ends on the second, so that each chunk is posted as soon as its second is in.
    const FIRST_WORKLET_FRAMES = SAMPLE_RATE / 10;
    const WORKLET_FRAMES = SAMPLE_RATE;
    const CHUNK_FRAMES = SAMPLE_RATE;

    // Mixes the input down to mono and converts it to 16-bit integers on the audio thread; posts each full
    // block, and what it holds when asked to flush.
    const WORKLET = `
        class BreltaMonoPcm extends AudioWorkletProcessor {
            constructor() {
                super();
                this.block = new Int16Array(${FIRST_WORKLET_FRAMES});
                this.filled = 0;
                this.handedOver = 0; // frames
                this.paused = false;
                this.port.onmessage = (event) => {
                    if (event.data === 'pause' || event.data === 'flush') {
                        this.port.postMessage(this.block.slice(0, this.filled));
                        this.handedOver += this.filled;
                        this.filled = 0;
                    }
                    if (event.data === 'flush')
                        this.port.postMessage('flushed');
                    else if (event.data === 'pause')
                        this.paused = true;
                    else if (event.data === 'resume')
                        this.paused = false;
                };
            }
            process(inputs) {
                const channels = inputs[0];
                if (this.paused || !channels || channels.length === 0)
                    return true;
                const frames = channels[0].length;
                for (let i = 0; i < frames; ++i) {
                    let sum = 0;
                    for (let c = 0; c < channels.length; ++c)
                        sum += channels[c][i];
                    const v = Math.max(-1, Math.min(1, sum / channels.length));
                    this.block[this.filled++] = Math.round(v < 0 ? v * 32768 : v * 32767);
                    if (this.filled === this.block.length) {
                        this.port.postMessage(this.block, [this.block.buffer]);
                        this.handedOver += this.filled;
                        this.block = new Int16Array(${WORKLET_FRAMES} - this.handedOver % ${WORKLET_FRAMES});
                        this.filled = 0;
                    }
                }
                return true;
            }
        }
        registerProcessor('brelta-mono-pcm', BreltaMonoPcm);
    `;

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

    function release(recording) {
        recording.node.port.onmessage = null;
        recording.stream.getTracks().forEach(function (track) { track.stop(); });
        return recording.context.close().catch(function () {});
    }

    window.startRecording = async function (postEventOnDataAvailable, recordingId) {
        if (current)
            throw new Error('a recording is already running');
        const id = recordingId === undefined ? '' : String(recordingId);
        const stream = await navigator.mediaDevices.getUserMedia({
            audio: {echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1},
            video: false,
        });
        if (abandoned.delete(id)) {
            stream.getTracks().forEach(function (track) { track.stop(); });
            throw new Error('the recording was abandoned while it started');
        }
        // 'playback': the largest buffers the browser offers; nothing here needs a short latency.
        const context = new AudioContext({sampleRate: SAMPLE_RATE, latencyHint: 'playback'});
        let node;
        try {
            const module = URL.createObjectURL(new Blob([WORKLET], {type: 'application/javascript'}));
            await context.audioWorklet.addModule(module);
            URL.revokeObjectURL(module);
            node = new AudioWorkletNode(context, 'brelta-mono-pcm',
                                        {numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1]});
        } catch (error) {
            stream.getTracks().forEach(function (track) { track.stop(); });
            context.close().catch(function () {});
            throw error;
        }
        const recording = {
            id: id,
            stream: stream,
            context: context,
            node: node,
            posts: postEventOnDataAvailable === true,
            sequence: 0,
            blocks: [],
            frames: 0,
            flushed: null, // resolves when the worklet has handed over what it held
            heard: null, // resolves with the time the first block came
            failed: false,
        };
        const firstAudio = new Promise(function (resolve) { recording.heard = resolve; });
        node.port.onmessage = function (event) {
            if (event.data === 'flushed') {
                if (recording.flushed)
                    recording.flushed();
                return;
            }
            if (recording.heard && event.data.length > 0) {
                recording.heard(Date.now() - Math.round(event.data.length * 1000 / SAMPLE_RATE));
                recording.heard = null;
            }
            recording.blocks.push(event.data);
            recording.frames += event.data.length;
            if (recording.frames >= CHUNK_FRAMES)
                postChunk(recording);
        };
        node.onprocessorerror = function () { fail(recording, 'the audio worklet failed'); };
        stream.getAudioTracks().forEach(function (track) {
            track.onended = function () { fail(recording, 'the microphone went away'); };
        });
        // The worklet is pulled only while it leads to the output; it writes silence there.
        context.createMediaStreamSource(stream).connect(node);
        node.connect(context.destination);
        await context.resume();
        // The recording runs once the microphone's first audio is in: a fresh sound server can take seconds.
        const startedAt = await firstAudio;
        if (abandoned.delete(id)) {
            await release(recording);
            throw new Error('the recording was abandoned while it started');
        }
        current = recording;
        setStatus('recording');
        return {recordingId: recording.id, startedAt: startedAt, format: FORMAT};
    };

    window.stopRecording = async function () {
        const recording = current;
        if (!recording)
            throw new Error('no recording is running');
        current = null;
        // The last chunk is what the worklet still holds, and what came since the last chunk.
        await new Promise(function (resolve) {
            recording.flushed = resolve;
            recording.node.port.postMessage('flush');
        });
        postChunk(recording);
        await release(recording);
        setStatus('idle');
        return {recordingId: recording.id, chunks: recording.sequence};
    };

    // The application gave up on the start of `recordingId` (it did not answer in time): whether that start
    // is still under way or has finished since, its microphone is let go and nothing of it is posted.
    window.abandonRecording = async function (recordingId) {
        const id = String(recordingId);
        if (current && current.id === id) {
            const recording = current;
            current = null;
            recording.posts = false;
            await release(recording);
            setStatus('idle');
            return {recordingId: id, abandoned: 'running'};
        }
        abandoned.add(id);
        return {recordingId: id, abandoned: 'starting'};
    };

    // The worklet hands over what it holds and drops what comes until it is told to go on: the paused span
    // is not in the recording, and the microphone stays open so the resume is at once.
    window.pauseRecording = function () {
        if (!current)
            throw new Error('no recording is running');
        current.node.port.postMessage('pause');
        setStatus('paused');
        return {recordingId: current.id};
    };

    window.resumeRecording = function () {
        if (!current)
            throw new Error('no recording is running');
        current.node.port.postMessage('resume');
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
