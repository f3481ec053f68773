# The lab's folders from the bottom up, the command line last: a folder
# includes only itself and those before it (tests/check_layers.sh).
set(racelab_layers base machine model report force lab app)
