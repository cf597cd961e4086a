-- Builds an Ardour session in which one stereo track plays a generated
-- signal through Tarnwhistle with parameter values other than its defaults,
-- and writes the same signal as a stereo float WAV for other renders.
-- Run by ardour_render.cmake:
--   ardour7-lua ardour_session.lua DIR TYPE SENS OUTVOL FRAMES INPUT_WAV
-- DIR is the session's folder (its last name is also the session's name),
-- TYPE the plug-in format as Ardour names it (VST3, LXVST or LV2), SENS and
-- OUTVOL the host's normalised values, FRAMES the length of the region and
-- of the session range, INPUT_WAV the file that gets the signal.
--
-- Ardour's scripting has no file import outside its editor, so the region
-- comes from a bounce of the empty track: Ardour writes the sources, the
-- region and the playlist into the session itself, and the script then
-- fills the bounced source files with the signal. Ardour's own processing
-- that would change the samples is turned off: the region's fades (they
-- shape the first and last 64 frames of the input) and the declicking at
-- transport start and stop. The faders stay at unity and the track's stereo
-- panner in its middle, where it passes both channels unchanged.
local dir, type_name, sens, outvol, frames, input_wav = arg[1], arg[2], tonumber(arg[3]),
                                                         tonumber(arg[4]), math.tointeger(tonumber(arg[5])),
                                                         arg[6]
assert(dir and type_name and sens and outvol and frames and input_wav,
       "usage: ardour_session.lua DIR TYPE SENS OUTVOL FRAMES INPUT_WAV")
local name = dir:match("([^/]+)/*$")
local rate = 48000
local plugin_type = ARDOUR.PluginType[type_name]
assert(plugin_type, "unknown plug-in type " .. type_name)

local function check(ok, what)
  if not ok then
    error(what, 2)
  end
end

-- The signal: two channels of different tones and noise under envelopes
-- that sweep from silence to near full scale and back, so that the level
-- follower walks through the kernel steps; the last 1000 frames are silent
-- and hold the effect's tail. Integer noise keeps it the same everywhere.
local function make_signal()
  local left, right = {}, {}
  local seed = 20231
  local sounding = frames - 1000
  for i = 0, frames - 1 do
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    local noise = seed / 0x3fffffff - 1.0
    local l, r = 0.0, 0.0
    if i < sounding then
      local x = i / sounding
      local swell = math.sin(math.pi * x) ^ 2
      local ramp = x * (1.0 - x) * 3.6
      l = 0.95 * swell * (0.7 * math.sin(2 * math.pi * 220 * i / rate) + 0.3 * noise)
      r = 0.9 * ramp * (0.5 * math.sin(2 * math.pi * 331 * i / rate) - 0.5 * noise)
    end
    left[#left + 1] = string.pack("<f", l)
    right[#right + 1] = string.pack("<f", r)
  end
  return table.concat(left), table.concat(right)
end

local function read_file(path)
  local f = assert(io.open(path, "rb"))
  local data = f:read("a")
  f:close()
  return data
end

local function write_file(path, data)
  local f = assert(io.open(path, "wb"))
  f:write(data)
  f:close()
end

-- Where the samples of a RIFF WAVE file start, and how many bytes they take.
local function data_chunk(bytes, path)
  check(bytes:sub(1, 4) == "RIFF" and bytes:sub(9, 12) == "WAVE", path .. " is not a WAV file")
  local pos = 13
  while pos + 8 <= #bytes do
    local id, size = bytes:sub(pos, pos + 3), string.unpack("<I4", bytes, pos + 4)
    if id == "data" then
      return pos + 8, size
    end
    pos = pos + 8 + size + (size % 2)
  end
  error(path .. " has no data chunk")
end

local function stereo_float_wav(left, right)
  local samples = {}
  for i = 1, #left, 4 do
    samples[#samples + 1] = left:sub(i, i + 3) .. right:sub(i, i + 3)
  end
  local data = table.concat(samples)
  return "RIFF" .. string.pack("<I4", 36 + #data) .. "WAVE" .. "fmt " ..
           string.pack("<I4I2I2I4I4I2I2", 16, 3, 2, rate, rate * 8, 8, 32) .. "data" ..
           string.pack("<I4", #data) .. data
end

-- 1. The session, the track, its region and the session range.
AudioEngine:set_backend("None (Dummy)", "", "")
check(create_session(dir, name, rate), "cannot create the session " .. dir)
Session:cfg():set_use_region_fades(false)
Session:cfg():set_use_transport_fades(false)

local tracks = Session:new_audio_track(2, 2, nil, 1, "Input", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
check(tracks:size() == 1, "cannot add a stereo track")
local track = tracks:front()

local region = track:bounce_range(0, frames, ARDOUR.InterThreadInfo(), track:main_outs(), false, "signal")
check(not region:isnil() and region:length():samples() == frames, "the bounce made no region")
local sources = {}
for c = 0, 1 do
  sources[#sources + 1] = region:source(c):to_filesource():path()
end
track:playlist():add_region(region, Temporal.timepos_t(0), 1, false)

-- Lua cannot make the session range itself: a range marker becomes it in
-- the saved file (step 3).
local range = Session:locations():add_range(Temporal.timepos_t(0), Temporal.timepos_t(frames))
range:set_name("session")

-- 2. The plug-in, its values, and process cycles to take them in: a
-- processor that learns a value from the parameter queue of a process call
-- only has it then, and only then can its state be saved with it.
local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Tarnwhistle", plugin_type, "")
check(not plugin:isnil(), "Ardour does not know a " .. type_name .. " plug-in named Tarnwhistle")
check(track:add_processor_by_index(plugin, 0, nil, true) == 0, "cannot insert the plug-in")

-- What Ardour lists of the plug-in's controls, one line each, inputs and
-- outputs (the meters it shows in its generic window) alike:
--   control INDEX in|out LABEL LOWER UPPER [integer] [toggle]
local instance = plugin:to_insert():plugin(0)
for j = 0, instance:parameter_count() - 1 do
  if instance:parameter_is_control(j) then
    local _, pd = instance:get_parameter_descriptor(j, ARDOUR.ParameterDescriptor())
    local d = pd[2]
    print(string.format("control %d %s %s %.9g %.9g%s%s", j,
                        instance:parameter_is_input(j) and "in" or "out", instance:parameter_label(j),
                        d.lower, d.upper, d.integer_step and " integer" or "",
                        d.toggled and " toggle" or ""))
  end
end
check(ARDOUR.LuaAPI.set_processor_param(plugin, 0, sens), "cannot set Sens")
check(ARDOUR.LuaAPI.set_processor_param(plugin, 1, outvol), "cannot set OutVol")
check(ARDOUR.LuaAPI.wait_for_process_callback(8, 5000), "the engine does not run")
ARDOUR.LuaAPI.usleep(200000)
for i, want in ipairs({sens, outvol}) do
  local got = ARDOUR.LuaAPI.get_processor_param(plugin, i - 1, true)
  check(got == string.unpack("<f", string.pack("<f", want)),
        string.format("parameter %d reads %.9g, set %.9g", i - 1, got, want))
end
print(string.format("session %s: %s plug-in %s, Sens %.9g, OutVol %.9g, %d frames", name, type_name,
                    plugin:to_insert():plugin(0):name(), sens, outvol, frames))
check(Session:save_state("", false, false, false, false, false) == 0, "cannot save the session")
-- No reference into the session may outlive it.
tracks, track, region, range, plugin = nil, nil, nil, nil, nil
collectgarbage()
close_session()

-- 3. The saved file: the range marker becomes the session range.
local file = dir .. "/" .. name .. ".ardour"
local xml, n = read_file(file):gsub('(<Location [^>]*name="session"[^>]*flags=")IsRangeMarker"',
                                     '%1IsSessionRange"')
check(n == 1, "no range marker to make the session range of in " .. file)
write_file(file, xml)

-- 4. The signal into the bounced sources (same length, same header), and
-- into the stereo WAV.
local left, right = make_signal()
for c, path in ipairs(sources) do
  local bytes = read_file(path)
  local start, size = data_chunk(bytes, path)
  check(size == 4 * frames, path .. " does not hold " .. frames .. " float samples")
  write_file(path, bytes:sub(1, start - 1) .. (c == 1 and left or right) .. bytes:sub(start + size))
end
write_file(input_wav, stereo_float_wav(left, right))
print("signal written to " .. input_wav .. " and " .. table.concat(sources, ", "))
