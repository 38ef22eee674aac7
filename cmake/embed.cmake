# talmora_embed(<target> <symbol> <file>): links <file>'s bytes into <target>
# unchanged, as `extern const unsigned char <symbol>[]` and
# `extern const unsigned long <symbol>_size`. The assembler includes the file
# directly, so large files cost no generated source.
function(talmora_embed target symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.S)
  file(WRITE ${asm}.in
"    .section .rodata
    .global ${symbol}
    .global ${symbol}_size
    .balign 16
${symbol}:
    .incbin \"@EMBED_FILE@\"
${symbol}_end:
    .byte 0
    .balign 8
${symbol}_size:
    .quad ${symbol}_end - ${symbol}
    .section .note.GNU-stack,\"\",@progbits
")
  set(EMBED_FILE ${file})
  configure_file(${asm}.in ${asm} @ONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
endfunction()
