-- The tests' private PipeWire knows only the nodes with-pipewire makes: no sound card, camera or
-- Bluetooth device of the machine is opened, so a test never plays into real speakers or waits on hardware.
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
