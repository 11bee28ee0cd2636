# The rig's own check, with shell built-ins only: commands are echoed after the
# prompt, their output follows, a failing command's status is visible, loops
# repeat their body.
echo hello
echo "two words"
load NoSuchImage.efi
echo %lasterror%
for %i in a b
  echo item %i
endfor
ls NoSuchImage.efi
