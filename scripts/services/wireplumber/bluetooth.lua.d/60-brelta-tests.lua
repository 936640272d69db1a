-- No Bluetooth devices for the tests' private PipeWire (see main.lua.d/60-brelta-tests.lua).
bluez_monitor.enabled = false
