# Symbols of Kestu's windows, drawn from Debian's bootstrap-icons package (MIT licence). At build
# time each listed file is copied under the symbol's name into the Qt resource ":/symbols/"; the
# SVGs are never committed. A symbol whose name ends in ".slash" and is not listed is drawn as its
# base symbol with a slash painted over it (ui/Icons.cpp).
set(KESTU_BOOTSTRAP_ICONS_DIR /usr/share/bootstrap-icons/svg)
set(KESTU_SYMBOLS
  "arrow.clockwise=arrow-clockwise"
  "arrow.counterclockwise.circle.fill=arrow-counterclockwise"
  "book.closed=book"
  "book.closed.fill=book-fill"
  "brain=cpu"
  "camera=camera"
  "camera.viewfinder=camera"
  "checkmark=check-lg"
  "checkmark.circle.fill=check-circle-fill"
  "checkmark.seal.fill=patch-check-fill"
  "chevron.down=chevron-down"
  "circle=circle"
  "circle.inset.filled=record-circle"
  "cloud=cloud"
  "doc.on.doc=files"
  "doc.text.fill=file-earmark-text-fill"
  "exclamationmark.triangle=exclamation-triangle"
  "folder=folder"
  "gearshape=gear"
  "hourglass=hourglass-split"
  "keyboard=keyboard"
  "lightbulb.fill=lightbulb-fill"
  "macwindow=window"
  "mic=mic"
  "mic.fill=mic-fill"
  "mic.slash.fill=mic-mute-fill"
  "pencil=pencil"
  "pin=pin"
  "pin.fill=pin-fill"
  "play.circle.fill=play-circle-fill"
  "questionmark.circle=question-circle"
  "rectangle.dashed.badge.record=record-btn"
  "rectangle.inset.filled.and.cursorarrow=window-desktop"
  "rectangle.on.rectangle=window-stack"
  "sparkles=stars"
  "speaker.slash.fill=volume-mute-fill"
  "speaker.wave.2=volume-up"
  "speaker.wave.2.fill=volume-up-fill"
  "stop.circle.fill=stop-circle-fill"
  "text.page=file-text"
  "trash=trash"
  "waveform.badge.mic=soundwave"
  "xmark=x-lg"
  "xmark.circle.fill=x-circle-fill"
)

function(kestu_add_symbols target)
  if(NOT EXISTS ${KESTU_BOOTSTRAP_ICONS_DIR}/stars.svg)
    message(FATAL_ERROR "bootstrap-icons is not installed (${KESTU_BOOTSTRAP_ICONS_DIR}): run scripts/setup")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/symbols)
  set(files)
  foreach(entry ${KESTU_SYMBOLS})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 symbol)
    list(GET pair 1 file)
    configure_file(${KESTU_BOOTSTRAP_ICONS_DIR}/${file}.svg ${out}/${symbol}.svg COPYONLY)
    list(APPEND files ${out}/${symbol}.svg)
  endforeach()
  qt_add_resources(${target} kestu_symbols PREFIX /symbols BASE ${out} FILES ${files})
endfunction()
